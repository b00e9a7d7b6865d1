/*
 * Receives a shared screen from a PipeWire node over a given file descriptor and keeps its latest
 * picture, plus the bounding rectangle of what changed. The constructor builds a thread loop,
 * context, core and stream, offers eight packed RGB orders, then starts the loop. Callbacks on the
 * loop thread record the negotiated format, convert buffers into Front, and record why the stream
 * ended. The caller's thread reads through WaitForSize, Read, TakeChanges, Ended and Format, all
 * sharing the state under Lock. The destructor stops the loop before tearing the objects down.
 */
#include "platform/pipewire/PipeWireStream.h"

#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/MonotonicClock.h"
#include "platform/pipewire/PipeWireLib.h"

namespace pipewire {

// Writes each pixel as the value 0xFFRRGGBB. Destination rows are packed width pixels apart, while
// source rows are srcStride bytes apart. Returns false before touching any pointer for a format
// outside the eight handled, so Take can call it with null pointers as a format check.
bool ConvertRows(uint32_t format, const uint8_t *src, int srcStride, int width, int height, uint32_t *dst) {
  // Byte offsets of B, G and R inside a pixel.
  int b, g, r;
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx: case SPA_VIDEO_FORMAT_BGRA: b = 0, g = 1, r = 2; break;
    case SPA_VIDEO_FORMAT_RGBx: case SPA_VIDEO_FORMAT_RGBA: r = 0, g = 1, b = 2; break;
    case SPA_VIDEO_FORMAT_xRGB: case SPA_VIDEO_FORMAT_ARGB: r = 1, g = 2, b = 3; break;
    case SPA_VIDEO_FORMAT_xBGR: case SPA_VIDEO_FORMAT_ABGR: b = 1, g = 2, r = 3; break;
    default: return false;
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * srcStride;
    uint32_t *d = dst + static_cast<ptrdiff_t>(y) * width;
    if (b == 0) {  // already in order: only the fourth byte is set
      const auto *s32 = reinterpret_cast<const uint32_t *>(s);
      for (int x = 0; x < width; ++x) d[x] = s32[x] | 0xFF000000u;
    } else {
      for (int x = 0; x < width; ++x, s += 4)
        d[x] = 0xFF000000u | uint32_t(s[r]) << 16 | uint32_t(s[g]) << 8 | s[b];
    }
  }
  return true;
}

// Everything the loop-thread callbacks touch, given to PipeWire as their user data. It is kept
// behind FState so its address stays fixed while the listeners hold it.
struct TStream::TState {
  // Loading the library here makes construction throw TPipeWireFailure when PipeWire is missing,
  // before any PipeWire object exists.
  const TPipeWireLib &Lib = PipeWire();
  pw_thread_loop *Loop = nullptr;
  pw_context *Context = nullptr;
  pw_core *Core = nullptr;
  pw_stream *Stream = nullptr;
  spa_hook StreamListener{}, CoreListener{};

  // Written on the loop thread.
  spa_video_info_raw Info{};
  bool Streaming = false;

  std::mutex Lock;  // guards what follows
  std::condition_variable Changed;
  TPicture Front;
  // The rectangle is empty when X1 <= X0 or Y1 <= Y0. AddChange grows it, and TakeChanges reads
  // and empties it.
  int ChangedX0 = 0, ChangedY0 = 0, ChangedX1 = 0, ChangedY1 = 0;  // since TakeChanges
  // Both stay 0 until a format is negotiated; WaitForSize waits on them.
  int Width = 0, Height = 0;
  std::string FormatText;
  std::string EndReason;

  // Keeps only the first reason, so a later state change does not hide the cause, and wakes
  // WaitForSize.
  void End(const std::string &why) {
    std::lock_guard<std::mutex> g(Lock);
    if (EndReason.empty()) EndReason = why;
    Changed.notify_all();
  }

  // Both ERROR and UNCONNECTED end the stream through End, so whichever comes first names the
  // cause; the old state is ignored.
  static void OnState(void *data, pw_stream_state, pw_stream_state state, const char *error) {
    auto *s = static_cast<TState *>(data);
    if (state == PW_STREAM_STATE_STREAMING) s->Streaming = true;
    if (state == PW_STREAM_STATE_ERROR)
      s->End(std::string("The screen stream failed: ") + (error ? error : "PipeWire error"));
    else if (state == PW_STREAM_STATE_UNCONNECTED)
      s->End("The shared screen is no longer shared (its PipeWire stream ended)");
  }

  // Ignores other params and anything that is not raw video. Records the format for Take,
  // publishes the size and a text such as "BGRx 1920x1080", then asks for buffers and metas.
  static void OnParam(void *data, uint32_t id, const spa_pod *param) {
    auto *s = static_cast<TState *>(data);
    if (!param || id != SPA_PARAM_Format) return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    s->Info = info;
    {
      std::lock_guard<std::mutex> g(s->Lock);
      s->Width = int(info.size.width);
      s->Height = int(info.size.height);
      s->FormatText = std::string(FormatName(info.format)) + ' ' + std::to_string(info.size.width) + 'x' +
                      std::to_string(info.size.height);
      s->Changed.notify_all();
    }
    // Buffers in memory we can map (shared memory, not DMA-BUF), and the
    // header with the presentation time.
    uint8_t buffer[512];
    // All three objects are built in this 512-byte buffer, which must live until the update call.
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod *params[3];
    // Asks for 4 buffers by default, between 2 and 16, in memfd or pointer memory only.
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // The header meta carries the presentation time and the corruption flag that Take reads.
    params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    // What changed since the last picture: only that is copied.
    params[2] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region), sizeof(spa_meta_region) * 16)));
    // The damage meta asks for up to 16 regions per buffer, with 16 as the default.
    s->Lib.pw_stream_update_params(s->Stream, params, 3);
  }

  // Used only for the text that Format returns; any other format shows as "?".
  static const char *FormatName(uint32_t f) {
    switch (f) {
      case SPA_VIDEO_FORMAT_BGRx: return "BGRx";
      case SPA_VIDEO_FORMAT_BGRA: return "BGRA";
      case SPA_VIDEO_FORMAT_RGBx: return "RGBx";
      case SPA_VIDEO_FORMAT_RGBA: return "RGBA";
      case SPA_VIDEO_FORMAT_xRGB: return "xRGB";
      case SPA_VIDEO_FORMAT_ARGB: return "ARGB";
      case SPA_VIDEO_FORMAT_xBGR: return "xBGR";
      case SPA_VIDEO_FORMAT_ABGR: return "ABGR";
      default: return "?";
    }
  }

  // Drains every queued buffer at once. Scanning from the newest, the last buffer without damage
  // is a full picture that supersedes the ones before it. With [full, damaged, full, damaged],
  // first is 2, so buffers 2 and 3 are taken in order. If every buffer has damage, first stays 0
  // and all of them apply. Every buffer, taken or not, is queued back.
  static void OnProcess(void *data) {
    auto *s = static_cast<TState *>(data);
    // Every waiting buffer in order: a full picture, then what changed.
    std::vector<pw_buffer *> buffers;
    while (pw_buffer *b = s->Lib.pw_stream_dequeue_buffer(s->Stream)) buffers.push_back(b);
    // Only the newest full picture matters (and what changed after it).
    size_t first = 0;
    // The i-- > 0 form counts down from size-1 to 0 without unsigned wrap-around.
    for (size_t i = buffers.size(); i-- > 0;)
      if (!Damage(buffers[i]->buffer)) {
        first = i;
        break;
      }
    for (size_t i = first; i < buffers.size(); ++i) s->Take(buffers[i]->buffer);
    for (pw_buffer *b : buffers) s->Lib.pw_stream_queue_buffer(s->Stream, b);
  }

  // The buffer's damage meta when it has one with at least one region.
  static spa_meta *Damage(spa_buffer *buf) {
    // A meta too small for one region, or whose first region is invalid, counts as no damage, so
    // the buffer is treated as a full picture.
    spa_meta *m = spa_buffer_find_meta(buf, SPA_META_VideoDamage);
    if (!m || m->size < sizeof(spa_meta_region)) return nullptr;
    return spa_meta_region_is_valid(static_cast<spa_meta_region *>(m->data)) ? m : nullptr;
  }

  // A damaged buffer patches only its regions of Front; otherwise the whole picture is replaced.
  // Either way the time stamp and Serial advance.
  void Take(spa_buffer *buf) {
    // Corrupted, empty or unmapped buffers return early and leave Front unchanged.
    if (buf->n_datas < 1) return;
    const spa_data &d = buf->datas[0];
    auto *header = static_cast<spa_meta_header *>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
    if ((header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) || !d.data || !d.chunk ||
        (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) || d.chunk->size == 0)
      return;  // nothing usable in this one: the last picture stays
    const int w = int(Info.size.width), h = int(Info.size.height);
    // A zero stride means packed rows of 4 bytes per pixel.
    const int stride = d.chunk->stride > 0 ? d.chunk->stride : w * 4;
    // Rejects a buffer whose last row would end past maxsize, with the sum computed in 64 bits.
    // For example, 1920x1080 with stride 7680 and offset 0 needs 7680*1079 + 7680 = 8294400 bytes.
    if (w <= 0 || h <= 0 || stride < w * 4 ||
        uint64_t(d.chunk->offset) + uint64_t(stride) * uint64_t(h - 1) + uint64_t(w) * 4 > d.maxsize)
      return;
    // With zero rows this only tests the format; nothing is read or written.
    if (!ConvertRows(Info.format, nullptr, 0, w, 0, nullptr)) return;  // not a format we can read
    const auto *src = static_cast<const uint8_t *>(d.data) + d.chunk->offset;
    // The compositor stamps pictures on CLOCK_MONOTONIC, the recording
    // clock's own; a stamp from another clock (far from now) is not used.
    const int64_t now = MonotonicMicroseconds();
    // The header pts is in nanoseconds, so dividing by 1000 gives microseconds.
    const int64_t pts = header ? int64_t(header->pts / 1000) : 0;
    // The stamp is used only if it is positive, not in the future, and under a second old. With
    // now at 5000000, a pts of 4990000 is kept, while 0 or 3000000 falls back to now.
    const int64_t time = pts > 0 && pts <= now && now - pts < 1000000 ? pts : now;
    spa_meta *damage = Damage(buf);
    std::lock_guard<std::mutex> g(Lock);
    // Patching needs an earlier picture of the same size. Otherwise the whole buffer is converted
    // even when it has damage.
    if (damage && Front.Serial != 0 && Front.Width == w && Front.Height == h) {
      spa_meta_region *r;
      spa_meta_for_each(r, damage) {
        // An invalid region ends the list.
        if (!spa_meta_region_is_valid(r)) break;
        // Clamped to the picture: a region at x -10 with width 50 on a 100-wide picture gives x0 0
        // and x1 40. The far edge is summed in 64 bits so huge sizes cannot overflow.
        const int x0 = std::clamp(r->region.position.x, 0, w), y0 = std::clamp(r->region.position.y, 0, h);
        const int x1 = int(std::min<int64_t>(int64_t(r->region.position.x) + r->region.size.width, w));
        const int y1 = int(std::min<int64_t>(int64_t(r->region.position.y) + r->region.size.height, h));
        if (x1 <= x0 || y1 <= y0) continue;
        AddChange(x0, y0, x1, y1);
        // Rows of the region, written into the picture's own rows.
        for (int y = y0; y < y1; ++y)
          ConvertRows(Info.format, src + ptrdiff_t(y) * stride + ptrdiff_t(x0) * 4, stride, x1 - x0, 1,
                      Front.Pixels.data() + ptrdiff_t(y) * w + x0);
      }
    } else {
      Front.Pixels.resize(size_t(w) * size_t(h));
      // Every pixel is written here, so whatever resize kept or zeroed does not matter.
      ConvertRows(Info.format, src, stride, w, h, Front.Pixels.data());
      Front.Width = w;
      Front.Height = h;
      AddChange(0, 0, w, h);
    }
    Front.Time = time;
    // Grows by one per taken buffer, so a reader can compare Serial to tell a new picture from one
    // it has already seen.
    ++Front.Serial;
  }

  // Adds a rectangle to the changes (Lock held).
  void AddChange(int x0, int y0, int x1, int y1) {
    // An empty rectangle is replaced rather than merged, so the zeros TakeChanges leaves do not
    // pull the union to the origin.
    if (ChangedX1 <= ChangedX0 || ChangedY1 <= ChangedY0) {
      ChangedX0 = x0, ChangedY0 = y0, ChangedX1 = x1, ChangedY1 = y1;
      return;
    }
    // The union is the bounding box: (10,10)-(20,20) merged with (50,0)-(60,5) gives
    // (10,0)-(60,20).
    ChangedX0 = std::min(ChangedX0, x0), ChangedY0 = std::min(ChangedY0, y0);
    ChangedX1 = std::max(ChangedX1, x1), ChangedY1 = std::max(ChangedY1, y1);
  }

  // Only errors about the core object itself end the stream; errors of other proxies are ignored.
  // Without a message, spa_strerror spells out the result code.
  static void OnCoreError(void *data, uint32_t id, int, int res, const char *message) {
    if (id != PW_ID_CORE) return;
    static_cast<TState *>(data)->End(std::string("PipeWire connection lost: ") +
                                     (message ? message : spa_strerror(res)));
  }
};

namespace {
// Only the three callbacks are set; the version tells PipeWire which fields the struct has.
const pw_stream_events StreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &TStream::TState::OnState;
  e.param_changed = &TStream::TState::OnParam;
  e.process = &TStream::TState::OnProcess;
  return e;
}();
const pw_core_events CoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = &TStream::TState::OnCoreError;
  return e;
}();

// Holds the loop's lock for a scope.
struct TLoopLock {
  const TPipeWireLib &Lib;
  pw_thread_loop *Loop;
  TLoopLock(const TPipeWireLib &l, pw_thread_loop *loop) : Lib(l), Loop(loop) { Lib.pw_thread_loop_lock(Loop); }
  ~TLoopLock() { Lib.pw_thread_loop_unlock(Loop); }
};
}  // namespace

// Takes ownership of fd. It is closed directly on each failure before pw_context_connect_fd, and
// by that call from then on.
TStream::TStream(int fd, uint32_t node) {
  std::unique_ptr<TState> s;
  try {
    s = std::make_unique<TState>();
  } catch (...) {
    close(fd);
    throw;
  }
  const TPipeWireLib &pw = s->Lib;
  s->Loop = pw.pw_thread_loop_new("kestrova-screen", nullptr);
  if (!s->Loop) {
    close(fd);
    throw TPipeWireFailure("Could not create a PipeWire loop");
  }
  // From here on, the address of this state is what the listeners receive as their data.
  FState = std::move(s);
  TState &st = *FState;
  {
    TLoopLock lock(pw, st.Loop);
    st.Context = pw.pw_context_new(pw.pw_thread_loop_get_loop(st.Loop), nullptr, 0);
    if (!st.Context) {
      close(fd);
      throw TPipeWireFailure("Could not create a PipeWire context");
    }
    st.Core = pw.pw_context_connect_fd(st.Context, fd, nullptr, 0);  // takes the fd, also on failure
    if (!st.Core) throw TPipeWireFailure(std::string("Could not connect to PipeWire: ") + strerror(errno));
    pw_core_add_listener(st.Core, &st.CoreListener, &CoreEvents, &st);
    st.Stream = pw.pw_stream_new(st.Core, "Kestrova screen",
                                 pw.pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                      PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!st.Stream) throw TPipeWireFailure(std::string("Could not create a PipeWire stream: ") + strerror(errno));
    pw.pw_stream_add_listener(st.Stream, &st.StreamListener, &StreamEvents, &st);
    // The formats we take, all without a modifier: a producer that could
    // hand out DMA-BUF must then use memory we can map.
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    // Any size from 1x1 to 16384x16384 and any rate from 0/1 to 1000/1 is accepted.
    spa_rectangle defSize = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1),
                  maxSize = SPA_RECTANGLE(16384, 16384);
    spa_fraction defRate = SPA_FRACTION(0, 1), minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(1000, 1);
    const spa_pod *params[1];
    // The first value of an enum choice is its default, hence BGRx appears twice and the count is
    // 9.
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    // MAP_BUFFERS has PipeWire map the buffer memory so that Take can read d.data. DONT_RECONNECT
    // lets the stream go unconnected, and so end, instead of moving to another node.
    const int res = pw.pw_stream_connect(
        st.Stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_DONT_RECONNECT), params, 1);
    if (res < 0) throw TPipeWireFailure(std::string("Could not connect the screen stream: ") + spa_strerror(res));
  }
  // Callbacks can run only from here on, after every listener is in place.
  if (pw.pw_thread_loop_start(st.Loop) < 0) throw TPipeWireFailure("Could not start the PipeWire loop");
}

// Stops the loop first so no callback runs while the stream, core and context are torn down, in
// the reverse order of their creation.
TStream::~TStream() {
  if (!FState) return;
  TState &st = *FState;
  const TPipeWireLib &pw = st.Lib;
  pw.pw_thread_loop_stop(st.Loop);  // a no-op when it never ran
  if (st.Stream) {
    pw.pw_stream_disconnect(st.Stream);
    pw.pw_stream_destroy(st.Stream);
  }
  if (st.Core) pw.pw_core_disconnect(st.Core);
  if (st.Context) pw.pw_context_destroy(st.Context);
  pw.pw_thread_loop_destroy(st.Loop);
}

// Waits up to timeoutMs for a format or an end. Returns false while the size is still unknown,
// including when the stream ended first.
bool TStream::WaitForSize(int timeoutMs, int &width, int &height) {
  std::unique_lock<std::mutex> g(FState->Lock);
  FState->Changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                           [&] { return FState->Width > 0 || !FState->EndReason.empty(); });
  width = FState->Width;
  height = FState->Height;
  return width > 0 && height > 0;
}

// f runs with Lock held, so the loop thread cannot change the picture meanwhile but must wait for
// f. Calling another method of this stream from f would lock the same std::mutex again.
void TStream::Read(const std::function<void(const TPicture &)> &f) {
  std::lock_guard<std::mutex> g(FState->Lock);
  f(FState->Front);
}

// Returns the union of the changes since the last call and then empties it; width and height are 0
// when nothing changed.
void TStream::TakeChanges(int &x, int &y, int &width, int &height) {
  std::lock_guard<std::mutex> g(FState->Lock);
  TState &s = *FState;
  x = s.ChangedX0;
  y = s.ChangedY0;
  width = std::max(s.ChangedX1 - s.ChangedX0, 0);
  height = std::max(s.ChangedY1 - s.ChangedY0, 0);
  s.ChangedX0 = s.ChangedY0 = s.ChangedX1 = s.ChangedY1 = 0;
}

// Once it returns true, it keeps returning the same first reason.
bool TStream::Ended(std::string &why) {
  std::lock_guard<std::mutex> g(FState->Lock);
  why = FState->EndReason;
  return !why.empty();
}

std::string TStream::Format() {
  std::lock_guard<std::mutex> g(FState->Lock);
  return FState->FormatText;
}

}  // namespace pipewire
