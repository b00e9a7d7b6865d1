#include "capture/UnicodeProtocol.h"

void register_unicode_protocol() {}
