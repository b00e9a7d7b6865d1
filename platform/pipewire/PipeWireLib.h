// libpipewire-0.3, loaded at run time: the functions the stream uses.
#pragma once

#include <pipewire/pipewire.h>

#include <string>

namespace pipewire {

struct TPipeWireLib {
#define KESTROVA_PW_FUNCTIONS(X)                                                                     \
  X(pw_init) X(pw_thread_loop_new) X(pw_thread_loop_get_loop) X(pw_thread_loop_start)               \
  X(pw_thread_loop_stop) X(pw_thread_loop_lock) X(pw_thread_loop_unlock) X(pw_thread_loop_destroy)  \
  X(pw_thread_loop_signal) X(pw_context_new) X(pw_context_destroy) X(pw_context_connect_fd)         \
  X(pw_core_disconnect) X(pw_properties_new) X(pw_stream_new) X(pw_stream_add_listener)             \
  X(pw_stream_connect) X(pw_stream_disconnect) X(pw_stream_destroy) X(pw_stream_dequeue_buffer)     \
  X(pw_stream_queue_buffer) X(pw_stream_update_params) X(pw_stream_state_as_string)
#define KESTROVA_PW_POINTER(name) decltype(&::name) name = nullptr;
  KESTROVA_PW_FUNCTIONS(KESTROVA_PW_POINTER)
#undef KESTROVA_PW_POINTER
};

// The library, loaded and initialised on first use. Throws TPipeWireFailure
// naming the library or the function that is missing.
const TPipeWireLib &PipeWire();

}  // namespace pipewire
