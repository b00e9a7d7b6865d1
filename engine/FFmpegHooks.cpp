// The job's hooks on video frames: the input hooks on each decoded picture,
// the output hooks on each picture about to be encoded, and the preview.
//
// A hook never writes into a frame that the decoder, the filter graph or the
// encoder may still hold: it works on a private copy (refcounted, made
// writable before each use), which then travels on in place of the original.
#include "engine/FFLoad.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegPrivate.h"

// Reuses dst's buffer when it already has one of the same size and format, making it writable so
// no other holder of that buffer sees the change. Otherwise it drops the old buffer and allocates
// a fresh one. It then copies the pixels and frame properties. Returns false on any allocation or
// copy failure.
bool TCustomFFmpeg::EnsureWritableCopy(AVFrame *&dst, const AVFrame *src) {
  if (!dst && !(dst = FF::av_frame_alloc())) return false;
  if (dst->buf[0] && dst->width == src->width && dst->height == src->height && dst->format == src->format) {
    if (FF::av_frame_make_writable(dst) < 0) return false;
  } else {
    FF::av_frame_unref(dst);
    dst->format = src->format;
    dst->width = src->width;
    dst->height = src->height;
    if (FF::av_frame_get_buffer(dst, 0) < 0) return false;
  }
  if (FF::av_frame_copy(dst, src) < 0) return false;
  FF::av_frame_copy_props(dst, src);
  return true;
}

AVFrame *TCustomFFmpeg::pre_process_video_frame(TInputStream *ist, AVFrame *frame) {
  ist->frame_number++;
  // With no input hook wired, the decoded frame goes on unchanged, but frame_number has still been
  // counted.
  if (!FOnInputFrameHook && !FOnInputVideoHook && !Fusing_vhook) return frame;
  // If the copy fails, the original frame continues and no input hook sees it.
  if (!EnsureWritableCopy(FInputPicture, frame)) {
    Log(AV_LOG_ERROR, "memory malloc error in pre_process_video_frame().");
    return frame;
  }
  AVFrame *work = FInputPicture;
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(work->format);
  TFFPicture pic = TFFPicture::FromFrame(work);
  if (FOnInputFrameHook) {
    // The handler gets a copy of the picture, so changing its plane pointers has no effect; pixels
    // it writes land in FInputPicture.
    TFFPicture p = pic;  // the handler may change the pixels, not where they are
    FOnInputFrameHook(this, &p, fmt, ist->frame_number, work->width, work->height, ist->pts);
  }
  // An input video hook takes precedence: the frame-hook list runs only when no video hook is set.
  if (FOnInputVideoHook) {
    bool converted = false;
    DoVideoHook(FOnInputVideoHook, FInputVideoHook, converted, ist->pts, ist->frame_number, fmt, work->width,
                work->height, pic);
  } else if (Fusing_vhook) {
    TFFPicture p = pic;
    frame_hook_process(FFirstHook, &p, fmt, work->width, work->height, ist->pts);
  }
  // The private copy travels on instead of the decoded frame. The job keeps owning it, and the
  // next decoded frame overwrites it.
  return work;
}

bool TCustomFFmpeg::DoVideoHook(TFFVideoHookEvent &hook, TFormatConverter &converter, bool &converted, int64_t pts,
                                int frame_number, AVPixelFormat pix_fmt, int width, int height, TFFPicture &picture) {
  // A failed RGB conversion clears the hook, so no later frame calls it.
  converted = converter.PictureToRGB(picture, pix_fmt, true, height, width);
  if (!converted) {
    Log(AV_LOG_ERROR, converter.LastErrMsg());
    hook = nullptr;
    return false;
  }
  bool update = true, stop = false;
  try {
    hook(this, &converter.Bitmap(), frame_number, pts, update, stop);
  } catch (const std::exception &e) {
    Log(AV_LOG_ERROR, std::string("Error occurs VideoHook event: ") + e.what());
    // An exception from the handler counts as no update, so the picture keeps its pixels.
    update = false;
  }
  bool ok = true;
  if (update) {
    converter.BitmapToRGB();
    // Only when the RGB data sits in the converter's own buffer is it converted back into the
    // frame; otherwise nothing is copied back.
    if (converter.RGBPictureRef() == &converter.RGBPicture()) {
      // The conversion went through the converter's own buffer: back into the picture.
      if (!converter.RGBToPicture(picture, pix_fmt, height, width)) {
        Log(AV_LOG_ERROR, converter.LastErrMsg());
        ok = false;
      }
    }
  } else if (PostHooks() != 0) {
    converted = false;  // the bitmap may no longer show the frame
  }
  // A stop request from the handler, or a failed write-back, unhooks the handler for the rest of
  // the run.
  if (stop || !ok) hook = nullptr;
  return ok;
}

AVFrame *TCustomFFmpeg::_DoVideoHook(TOutputStream *, AVFrame *frame, int frame_number, int64_t pts, bool &converted) {
  // Reset first, so DoPostHooks converts the frame itself when no output video hook ran or its
  // conversion failed.
  converted = false;
  if (!EnsureWritableCopy(FOutputPicture, frame)) {
    Log(AV_LOG_ERROR, "hook buf malloc error.");
    return frame;
  }
  AVFrame *work = FOutputPicture;
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(work->format);
  TFFPicture pic = TFFPicture::FromFrame(work);
  if (FOnOutputVideoHook)
    DoVideoHook(FOnOutputVideoHook, FOutputVideoHook.Converter, converted, pts, frame_number, fmt, work->width,
                work->height, pic);
  if (FOnOutputFrameHook) {
    TFFPicture p = pic;
    FOnOutputFrameHook(this, &p, fmt, frame_number, work->width, work->height, pts);
  }
  return work;
}

void TCustomFFmpeg::DoPostHooks(AVFrame *frame, bool converted, int64_t pts, int frame_number) {
  std::lock_guard<std::recursive_mutex> g(GHookLock);
  TPostHooks hooks = FPostHooks;
  TPostHookContext &ctx = FOutputVideoHook;
  auto convert = [&]() -> bool {
    // Reuses the bitmap the output video hook already made for this frame, unless the post hooks
    // changed since the last call.
    if (converted && !FPostHooksChanged) return true;
    TFFPicture pic = TFFPicture::FromFrame(frame);
    if (!ctx.Converter.PictureToRGB(pic, static_cast<AVPixelFormat>(frame->format), true, frame->height,
                                    frame->width)) {
      Log(AV_LOG_ERROR, ctx.Converter.LastErrMsg());
      return false;
    }
    return true;
  };
  if ((hooks & phBitmap) && FOnPreviewBitmap) {
    const int64_t now = NowMicro();
    // This limits the preview rate. With PreviewInterval 100000 µs, a frame at preview_last_time +
    // 50000 is skipped, and one at + 150000 is shown.
    if (now - ctx.preview_last_time > PreviewInterval) {
      if (convert()) {
        ctx.preview_cur_time = now;
        FOnPreviewBitmap(this, &ctx.Converter.Bitmap(), frame_number, pts);
        ctx.preview_last_time = now;
      } else {
        // A failed conversion clears the bit in the local copy; the block below writes it back, so
        // the bitmap hook stays off.
        hooks &= ~static_cast<unsigned>(phBitmap);
      }
    }
  } else if (hooks & phPreview) {
    const int64_t now = NowMicro();
    if (now - ctx.preview_last_time > PreviewInterval) {
      if (convert()) {
        if (!ctx.Previewer) ctx.Previewer = std::make_unique<TPreviewer>();
        // If painting fails, the preview is switched off in the same way.
        if (!ctx.Previewer->PaintFrame(ctx.Converter.Bitmap(), frame_number, pts)) hooks &= ~static_cast<unsigned>(phPreview);
        ctx.preview_last_time = now;
      } else {
        hooks &= ~static_cast<unsigned>(phPreview);
      }
    }
  }
  // FPostHooks is written, and the previewer freed, only when a bit was dropped during this call.
  if (hooks != FPostHooks) {
    if (!(hooks & phPreview)) ctx.Previewer.reset();
    FPostHooks = hooks;
  }
  // Cleared on each call, so the next frame may reuse an already converted bitmap.
  FPostHooksChanged = false;
}
