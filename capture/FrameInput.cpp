// The frameinput format: private options, header, packet and close steps,
// and its registration.
#include "capture/FrameInput.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "capture/FrameInputClock.h"
#include "capture/FrameInputContext.h"
#include "engine/FFRegistry.h"

namespace {

#define OFFSET(x) offsetof(Tframe_input, x)
#define DEC AV_OPT_FLAG_DECODING_PARAM

const AVOption options[] = {
    {"input_type", "one of {canvas, bmp, dc, yuv}, default yuv", OFFSET(input_type_str), AV_OPT_TYPE_STRING,
     {.str = "yuv"}, 0, 0, DEC, nullptr},
    {"video_size", "A string describing frame size, such as 640x480 or hd720.", OFFSET(video_size),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"framerate", "", OFFSET(framerate), AV_OPT_TYPE_STRING, {.str = "ntsc"}, 0, 0, DEC, nullptr},
    {"pixel_format", "pal8/rgb555le/bgr24/bgra for canvas/bmp/dc", OFFSET(pixel_format), AV_OPT_TYPE_STRING,
     {.str = "yuv420p"}, 0, 0, DEC, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};

#undef OFFSET
#undef DEC

// FFmpeg's default item name (the class name), without depending on a stub
// that is bound only while libavutil is loaded.
const char *ItemName(void *ctx) { return (*static_cast<const AVClass **>(ctx))->class_name; }

AVClass MakeClass() {
  AVClass c{};
  c.class_name = "FrameInputFormat";
  c.item_name = ItemName;
  c.option = options;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}

const AVClass frameinput_class = MakeClass();

const char *TypeName(TInputType t) {
  switch (t) {
    case itYUV: return "YUV";
    case itBMP: return "BMP";
    case itCanvas: return "Canvas";
    case itHDC: return "DC";
  }
  return "?";
}

// Bitmap depth for the pixel formats the bitmap types accept; false for others.
bool BitmapFormatOf(AVPixelFormat pf, int &bpp, TPixelFormat &depth) {
  switch (pf) {
    case AV_PIX_FMT_BGR24: bpp = 24; depth = pf24bit; return true;
    case AV_PIX_FMT_PAL8: bpp = 8; depth = pf8bit; return true;
    case AV_PIX_FMT_BGRA: bpp = 32; depth = pf32bit; return true;
    case AV_PIX_FMT_RGB555LE: bpp = 16; depth = pf15bit; return true;
    default: return false;
  }
}

TPixelFormat DepthOf(int bpp) {
  switch (bpp) {
    case 8: return pf8bit;
    case 16: return pf15bit;
    case 32: return pf32bit;
    default: return pf24bit;
  }
}

void ReleaseResource(Tframe_input *ctx) {
  delete ctx->hbmp;
  ctx->hbmp = nullptr;
  ctx->dc = nullptr;
  delete ctx->bmp;
  ctx->bmp = nullptr;
  ctx->canvas = nullptr;
  ctx->pBits = nullptr;
}

// The live adapter of the input, or nullptr when it has been destroyed.
TFrameInputAdapter *AdapterOf(const Tframe_input *ctx) {
  return TFrameInputAccess::Alive(ctx->adapter, ctx->adapter_serial) ? ctx->adapter : nullptr;
}

// A callback may resize or re-format the bitmap it was handed. Then the
// bitmap is put back to the input's geometry; false when that was needed.
bool KeepBitmapGeometry(Tframe_input *ctx, TFFBitmap *b) {
  const TInputFrameInfo &fi = ctx->info;
  if (b->Width() == fi.Width && b->Height() == fi.Height && b->BitsPerPixel() == fi.BitsPerPixel &&
      b->Bits() == ctx->pBits)
    return true;
  b->SetPixelFormat(DepthOf(fi.BitsPerPixel));
  b->SetSize(fi.Width, fi.Height);
  ctx->pBits = b->Bits();
  return false;
}

int Fail(Tframe_input *ctx, int ret) {
  ReleaseResource(ctx);
  return ret;
}

// Copies the bottom-up bitmap into the packet, top row first.
void CopyBitmapRows(const Tframe_input *ctx, uint8_t *dst) {
  const TInputFrameInfo &fi = ctx->info;
  const size_t bpl = size_t(fi.BytesPerLine);
  for (int y = 0; y < fi.Height; ++y) memcpy(dst + size_t(y) * bpl, ctx->bmp->ScanLine(y), bpl);
}

// The colour table of a pal8 frame, as FFmpeg's raw-video decoder takes it.
bool AddPalette(AVPacket *pkt, const TFFBitmap &b) {
  uint8_t *sd = FF::av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
  if (!sd) return false;
  for (int i = 0; i < 256; ++i) {
    const uint32_t argb = 0xFF000000u | b.Palette[size_t(i)];
    memcpy(sd + 4 * i, &argb, 4);
  }
  return true;
}

// Asks the adapter for the frame and fills the packet. The packet size on
// success, else the negative result (the packet is then unreferenced by the caller).
int ReadFrame(AVFormatContext *s, Tframe_input *ctx, AVPacket *pkt) {
  TFrameInputAdapter *a = AdapterOf(ctx);
  int r = -1;
  switch (ctx->input_type) {
    case itYUV:
      if (a) r = a->ReadFrameYUV(pkt->data);
      if (r < 0) {
        FF::av_log(s, AV_LOG_INFO, "reading frame (YUV) return\n");
        return r;
      }
      return pkt->size;
    case itBMP:
    case itCanvas: {
      const bool canvas = ctx->input_type == itCanvas;
      if (a) r = canvas ? a->ReadFrameCanvas(ctx->canvas) : a->ReadFrameBMP(ctx->pBits);
      if (r < 0) {
        FF::av_log(s, canvas ? AV_LOG_INFO : AV_LOG_ERROR, "reading frame (%s) return %d\n",
                   TypeName(ctx->input_type), r);
        return r;
      }
      if (!KeepBitmapGeometry(ctx, ctx->bmp)) {
        FF::av_log(s, AV_LOG_ERROR, "reading frame (%s): the frame bitmap was resized\n",
                   TypeName(ctx->input_type));
        return AVERROR(EINVAL);
      }
      CopyBitmapRows(ctx, pkt->data);
      if (ctx->info.PixelFormat == AV_PIX_FMT_PAL8 && !AddPalette(pkt, *ctx->bmp)) return AVERROR(ENOMEM);
      pkt->flags |= AV_PKT_FLAG_KEY;
      return pkt->size;
    }
    case itHDC:
      if (a) r = a->ReadFrameDC(ctx->dc);
      if (r < 0) {
        FF::av_log(s, AV_LOG_INFO, "reading frame (DC) return %d\n", r);
        return r;
      }
      // The handle's pixels, as they lie in memory (top row first).
      if (!KeepBitmapGeometry(ctx, ctx->hbmp)) {
        FF::av_log(s, AV_LOG_ERROR, "GetBitmapBits failed error #%li\n", long(EINVAL));
        return -1;
      }
      memcpy(pkt->data, ctx->hbmp->Bits(), size_t(pkt->size));
      if (ctx->info.PixelFormat == AV_PIX_FMT_PAL8 && !AddPalette(pkt, *ctx->hbmp)) return AVERROR(ENOMEM);
      pkt->flags |= AV_PKT_FLAG_KEY;
      return pkt->size;
  }
  return -1;
}

}  // namespace

int frameinput_read_header(AVFormatContext *s) {
  auto *ctx = static_cast<Tframe_input *>(s->priv_data);
  TInputFrameInfo &fi = ctx->info;

  // 1. The adapter from the input name (at most 1023 characters are looked at).
  const char *url = s->url ? s->url : "";
  const std::string name(url, strnlen(url, 1023));
  uint64_t address = 0;
  if (!TFrameInputAccess::ParseAddress(name.c_str(), address)) {
    FF::av_log(s, AV_LOG_ERROR,
               "Could not parse FrameInputAdapter: \"%s\", it should be address of FrameInputAdapter\n",
               name.c_str());
    return AVERROR(EINVAL);
  }
  uint64_t serial = 0;
  TFrameInputAdapter *adapter = address ? TFrameInputAccess::Find(address, serial) : nullptr;
  if (!adapter) {
    // 0, or a number that is not the address of a live adapter.
    FF::av_log(s, AV_LOG_ERROR, "Invalid FrameInputAdapter\n");
    return AVERROR(EINVAL);
  }

  // 2. Input type.
  const char *type = ctx->input_type_str;
  if (!type || !*type || strcmp(type, "yuv") == 0)
    ctx->input_type = itYUV;
  else if (strcmp(type, "canvas") == 0)
    ctx->input_type = itCanvas;
  else if (strcmp(type, "bmp") == 0)
    ctx->input_type = itBMP;
  else if (strcmp(type, "dc") == 0)
    ctx->input_type = itHDC;
  else {
    FF::av_log(s, AV_LOG_ERROR, "Invalid frame input type: \"%s\", it should be one of canvas/bmp/dc/yuv\n", type);
    return AVERROR(EINVAL);
  }

  // 3. Frame rate.
  const char *rateText = ctx->framerate ? ctx->framerate : "";
  AVRational rate{0, 0};
  if (FF::av_parse_video_rate(&rate, rateText) < 0) {
    FF::av_log(s, AV_LOG_ERROR, "Could not parse framerate \"%s\".\n", rateText);
    return AVERROR(EINVAL);
  }
  if (rate.num <= 0 || rate.den <= 0) {
    FF::av_log(s, AV_LOG_ERROR, "Invalid frame rate\n");
    return AVERROR(EINVAL);
  }
  ctx->time_base = AVRational{rate.den, rate.num};

  // 4. Frame size.
  int width = 0, height = 0;
  if (ctx->video_size && *ctx->video_size && FF::av_parse_video_size(&width, &height, ctx->video_size) < 0) {
    FF::av_log(s, AV_LOG_ERROR, "Couldn't parse video size.\n");
    return AVERROR(EINVAL);
  }
  // Beyond FFmpeg's picture size limit no decoder would take the frames, and
  // the frame size would no longer fit a packet.
  if (width < 1 || height < 1 || FF::av_image_check_size(unsigned(width), unsigned(height), 0, s) < 0) {
    FF::av_log(s, AV_LOG_ERROR, "Invalid frame size\n");
    return AVERROR(EINVAL);
  }

  // 5. Pixel format.
  AVPixelFormat pix_fmt = AV_PIX_FMT_YUV420P;
  if (ctx->pixel_format && *ctx->pixel_format) {
    pix_fmt = FF::av_get_pix_fmt(ctx->pixel_format);
    if (pix_fmt == AV_PIX_FMT_NONE) {
      FF::av_log(s, AV_LOG_ERROR, "Unknown pixel format requested\n");
      return AVERROR(EINVAL);
    }
  }

  // 6. Bits per pixel of the bitmap types.
  int bpp = 0;
  TPixelFormat depth = pf24bit;
  if (ctx->input_type != itYUV && !BitmapFormatOf(pix_fmt, bpp, depth)) {
    FF::av_log(s, AV_LOG_ERROR,
               "Invalid pixel format for canvas/bmp/dc input, should be one of pal8/rgb555le/bgr24/bgra\n");
    return AVERROR(EINVAL);
  }
  fi.Width = width;
  fi.Height = height;
  fi.BitsPerPixel = bpp;
  fi.PixelFormat = pix_fmt;
  fi.BytesPerLine = TFFBitmap::BytesPerLineOf(width, bpp);

  // 7. Frame storage and size.
  switch (ctx->input_type) {
    case itHDC:
      try {
        ctx->hbmp = new TFFBitmap(width, height, depth, false);
      } catch (const std::bad_alloc &) {
        FF::av_log(s, AV_LOG_ERROR, "CreateDIBSection error #%li\n", long(ENOMEM));
        return Fail(ctx, AVERROR(EIO));
      }
      ctx->dc = ctx->hbmp;
      ctx->pBits = ctx->hbmp->Bits();
      fi.BytesPerFrame = int32_t(ctx->hbmp->Size());
      break;
    case itBMP:
    case itCanvas:
      try {
        ctx->bmp = new TFFBitmap(width, height, depth, true);
      } catch (const std::bad_alloc &) {
        return Fail(ctx, AVERROR(ENOMEM));
      }
      ctx->canvas = ctx->bmp;
      ctx->pBits = ctx->bmp->Bits();
      fi.BytesPerFrame = fi.BytesPerLine * height;
      break;
    case itYUV: {
      int size = FF::av_image_get_buffer_size(pix_fmt, width, height, 1);
      if (size < 0) {
        FF::av_log(s, AV_LOG_ERROR, "avpicture_get_size() failed\n");
        return AVERROR(EIO);
      }
      fi.BytesPerFrame = size;
      break;
    }
  }

  // 9. The one stream: raw video stamped in microseconds.
  AVStream *st = FF::avformat_new_stream(s, nullptr);
  if (!st) return Fail(ctx, AVERROR(ENOMEM));
  st->time_base = AVRational{1, 1000000};
  st->pts_wrap_bits = 64;
  AVCodecParameters *par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_RAWVIDEO;
  par->width = width;
  par->height = height;
  par->format = pix_fmt;
  par->bit_rate = int64_t(std::nearbyint(double(fi.BytesPerFrame) * rate.num / rate.den * 8.0));
  st->r_frame_rate = rate;
  st->avg_frame_rate = rate;
  s->flags |= AVFMT_FLAG_NOPARSE;
  s->probesize = 0;  // stream information needs no frame: no callback during the opening

  // 10. Clocks (pts and time_frame are 0 in the fresh context).
  fi.LastTimeStamp = AV_NOPTS_VALUE;
  fi.FrameNumber = 1;

  // 11. Bind the adapter and tell it.
  ctx->adapter = adapter;
  ctx->adapter_serial = serial;
  TFrameInputAccess::Bind(adapter, ctx);
  try {
    adapter->ReadHeader();
  } catch (const std::exception &e) {
    FF::av_log(s, AV_LOG_ERROR, "OnReadHeader failed: %s\n", e.what());
    TFrameInputAccess::Unbind(adapter, ctx);
    ctx->adapter = nullptr;
    return Fail(ctx, AVERROR_EXTERNAL);
  }
  return 0;
}

int frameinput_read_packet(AVFormatContext *s, AVPacket *pkt) {
  auto *ctx = static_cast<Tframe_input *>(s->priv_data);
  TInputFrameInfo &fi = ctx->info;

  if (FF::av_new_packet(pkt, fi.BytesPerFrame) < 0) return AVERROR(ENOMEM);
  ctx->pkt = pkt;

  int64_t pts = 0;
  if (!FrameInputMulDiv(ctx->time_frame, ctx->time_base.num, ctx->time_base.den, pts)) {
    FF::av_packet_unref(pkt);
    FF::av_log(s, AV_LOG_ERROR, "frame clock out of range\n");
    return AVERROR(ERANGE);
  }
  fi.TimeStamp = pts;
  pkt->pts = pts;
  pkt->dts = pts;

  int r;
  try {
    r = ReadFrame(s, ctx, pkt);
  } catch (const std::exception &e) {
    FF::av_log(s, AV_LOG_ERROR, "reading frame (%s) failed: %s\n", TypeName(ctx->input_type), e.what());
    r = AVERROR_EXTERNAL;
  }
  ctx->pkt = nullptr;
  if (r < 0) {
    // The next read asks for the same frame again.
    FF::av_packet_unref(pkt);
    return r;
  }

  // A stamp written by the callback.
  if (fi.TimeStamp != pkt->pts) {
    const int64_t stamp = fi.TimeStamp;
    int64_t frameClock = 0;
    if (stamp > fi.LastTimeStamp &&
        FrameInputMulDiv(stamp, ctx->time_base.den, ctx->time_base.num, frameClock)) {
      pkt->pts = stamp;
      pkt->dts = stamp;
      ctx->time_frame = frameClock;
    } else {
      FF::av_log(s, AV_LOG_WARNING, "invalid pts %" PRId64 "\n", stamp);
    }
  }

  ctx->time_frame += 1000000;
  fi.FrameNumber += 1;
  fi.LastTimeStamp = pkt->pts;
  return fi.BytesPerFrame;
}

int frameinput_read_close(AVFormatContext *s) {
  auto *ctx = static_cast<Tframe_input *>(s->priv_data);
  ReleaseResource(ctx);
  if (TFrameInputAdapter *a = AdapterOf(ctx)) {
    try {
      a->ReadClose();
    } catch (const std::exception &e) {
      FF::av_log(s, AV_LOG_ERROR, "OnReadClose failed: %s\n", e.what());
    }
    TFrameInputAccess::Unbind(a, ctx);
  }
  ctx->adapter = nullptr;
  return 0;
}

void register_frameinput() {
  TInputFormatDef def;
  def.name = "frameinput";
  def.long_name = "Frame input";
  def.flags = AVFMT_NOFILE;
  def.priv_class = &frameinput_class;
  def.priv_data_size = int(sizeof(Tframe_input));
  def.read_header = frameinput_read_header;
  def.read_packet = frameinput_read_packet;
  def.read_close = frameinput_read_close;
  RegisterInputFormat(def);
}
