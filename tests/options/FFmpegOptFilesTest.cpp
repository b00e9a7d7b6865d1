#include "tests/options/OptTestSupport.h"
TEST_F(OptTest, Placeholder) {}
