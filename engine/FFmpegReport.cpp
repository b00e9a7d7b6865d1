// The progress report: the values handed to OnProgress, the report line of
// the log, the "progress" output and the final statistics.
#include <cinttypes>
#include <cmath>

#include "engine/FFLoad.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegPrivate.h"

// Builds one progress report from the output streams and sends it to the OnProgress callback, the
// log, the progress AVIO stream as key=value lines and, on the last report, the muxing statistics.
// Calls that are not the last report are throttled by ReportInterval against Flast_time. Size
// comes from the first output file's I/O context, and time is the largest end_us of the reported
// streams. In join mode only the stream group of the current input file is reported.
void TCustomFFmpeg::print_report(int cur_file_index, bool is_last_report, int64_t cur_time, int64_t timer_start) {
  // Returns early when nothing would consume the report; a last report always goes on so the
  // statistics get logged.
  if (!Fprint_stats && !is_last_report && !Fprogress_avio && !FOnProgress) return;
  if (!is_last_report) {
    if (FPauseRequested) return;  // a paused task raises no callback
    // A Flast_time of -1 means no report yet: the first call only starts the clock, so the first
    // report comes one interval later.
    if (Flast_time == -1) {
      Flast_time = cur_time;
      return;
    }
    if (cur_time - Flast_time < ReportInterval) return;
    Flast_time = cur_time;
  }
  if (nb_output_files() == 0) return;

  AVFormatContext *oc = Foutput_files[0]->ctx;
  // avio_size is negative when the size is unknown; the current write position is used instead,
  // and 0 when there is no pb at all.
  int64_t total_size = oc->pb ? FF::avio_size(oc->pb) : -1;
  if (total_size < 0 && oc->pb) total_size = FF::avio_tell(oc->pb);
  if (total_size < 0) total_size = 0;

  // In join mode each input file owns Fnb_output_streams_join consecutive output streams, clamped
  // to the last stream; e.g. 2 per file and k=1 gives streams 2..3.
  int from = 0, to = nb_output_streams() - 1;
  if (FJoinMode && Fnb_output_streams_join > 0) {
    const int k = is_last_report ? nb_input_files() - 1 : cur_file_index;
    from = k * Fnb_output_streams_join;
    to = std::min(to, from + Fnb_output_streams_join - 1);
  }

  std::string buf;
  std::string progress;
  int frame_number = 0;
  double fps = 0;
  float reported_q = -1;
  bool vid = false;
  int64_t pts = INT64_MIN;
  for (int i = from; i <= to; i++) {
    TOutputStream *ost = Foutput_streams[i];
    // The conditional yields a temporary, bound to the const reference for this iteration; streams
    // without run state report defaults.
    const TOstRunState &rs = FOstState.size() > static_cast<size_t>(i) ? FOstState[static_cast<size_t>(i)] : TOstRunState();
    const AVMediaType type = ost->st->codecpar->codec_type;
    // A q of -1 means no quality: stream copy, or no quality received yet.
    const float q = (ost->stream_copy || !rs.got_quality) ? -1.0f : rs.quality;
    if (vid && type == AVMEDIA_TYPE_VIDEO) {
      buf += FFFormat("q=%2.1f ", q);
      progress += FFFormat("stream_%d_%d_q=%.1f\n", ost->file_index, ost->index, q);
    }
    // The first video stream with frames written supplies frame count and fps; any later video
    // stream only adds its q.
    if (!vid && type == AVMEDIA_TYPE_VIDEO && !ost->not_show_fps) {
      if (ost->frame_number == 0) continue;  // nothing written yet: not counted at all
      frame_number = ost->frame_number;
      const double t = (cur_time - timer_start) / 1000000.0;
      // fps stays 0 until more than a second has passed since timer_start; 250 frames after 10 s
      // gives 25.
      fps = t > 1 ? frame_number / t : 0;
      // The precision argument is 1 below 9.95 and 0 otherwise, so 7.3 prints "7.3" and 25.0
      // prints " 25".
      buf += FFFormat("frame=%5d fps=%3.*f q=%3.1f ", frame_number, fps < 9.95, fps, q);
      progress += FFFormat("frame=%d\nfps=%.1f\nstream_%d_%d_q=%.1f\n", frame_number, fps, ost->file_index, ost->index, q);
      if (is_last_report) buf += "L";
      reported_q = q;
      vid = true;
    }
    // A finished stream stops moving the time forward, except in the last report.
    if ((is_last_report || !ost->finished) && rs.end_us != AV_NOPTS_VALUE) pts = std::max(pts, rs.end_us);
  }
  if (pts == INT64_MIN) pts = 0;
  // Bytes times 8 over milliseconds gives kbit/s: 1,000,000 bytes over 8,000,000 µs is 8,000,000
  // bits / 8000 ms = 1000 kbit/s.
  const double bitrate = pts > 0 ? total_size * 8 / (pts / 1000.0) : 0;

  if (FOnProgress)
    FOnProgress(this, is_last_report ? -1 : cur_file_index, frame_number, static_cast<int>(RoundEven(fps)), reported_q,
                static_cast<float>(bitrate), total_size, pts, FOutputDuration);

  // E.g. 3,723,450,000 µs gives 3723 s, shown as 01:02:03.45.
  const int64_t us = std::llabs(pts);
  const int secs = static_cast<int>(us / AV_TIME_BASE);
  buf += FFFormat("size=%8.0fkB time=%02d:%02d:%02d.%02d bitrate=%6.1fkbits/s", total_size / 1024.0, secs / 3600,
                  (secs / 60) % 60, secs % 60, static_cast<int>((100 * (us % AV_TIME_BASE)) / AV_TIME_BASE), bitrate);
  if (Fnb_frames_dup || Fnb_frames_drop) buf += FFFormat(" dup=%d drop=%d", Fnb_frames_dup, Fnb_frames_drop);

  // With a callback set, the line is logged only on the last report or once after FShowDupOrDrop
  // is raised.
  if ((Fprint_stats && !FOnProgress) || is_last_report) {
    Log(AV_LOG_INFO, buf);
  } else if (FShowDupOrDrop && FOnProgress) {
    Log(AV_LOG_INFO, buf);
    FShowDupOrDrop = false;
  }

  if (Fprogress_avio) {
    progress += FFFormat("bitrate=%6.1fkbits/s\n", bitrate);
    progress += FFFormat("total_size=%" PRId64 "\n", total_size);
    // out_time_ms is given pts, the value in microseconds.
    progress += FFFormat("out_time_ms=%" PRId64 "\n", pts);
    progress += FFFormat("out_time=%02d:%02d:%02d.%06d\n", secs / 3600, (secs / 60) % 60, secs % 60,
                         static_cast<int>(us % AV_TIME_BASE));
    progress += FFFormat("dup_frames=%d\ndrop_frames=%d\n", Fnb_frames_dup, Fnb_frames_drop);
    progress += FFFormat("progress=%s\n", is_last_report ? "end" : "continue");
    FF::avio_write(Fprogress_avio, reinterpret_cast<const unsigned char *>(progress.data()),
                   static_cast<int>(progress.size()));
    FF::avio_flush(Fprogress_avio);
  }

  if (is_last_report) {
    const int64_t raw = Fvideo_size + Faudio_size + Fsubtitle_size + Fextra_size;
    // E.g. 1,050 kB written for 1,000 kB of payload gives 5%; no payload gives 0.
    const double overhead = raw ? 100.0 * (total_size - raw) / raw : 0;
    Log(AV_LOG_INFO, FFFormat("video:%1.0fkB audio:%1.0fkB subtitle:%1.0f global headers:%1.0fkB muxing overhead %f%%\r\n",
                              Fvideo_size / 1024.0, Faudio_size / 1024.0, Fsubtitle_size / 1024.0,
                              Fextra_size / 1024.0, overhead));
    if (Fvideo_size + Faudio_size + Fsubtitle_size + Fextra_size == 0)
      Log(AV_LOG_WARNING, "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)");
  }
}
