// The engine's one logger, TRURudaze.
//
// Every message of the engine (Log) and every line FFmpeg prints (routed here
// by AVLogCallback once libavutil is loaded) ends up as one delivered line:
// handed to the OnLog handler and/or appended to the log file. At most one
// logger exists; RURudaze() creates one on first use when the application has
// placed none. The logger's level also sets FFmpeg's own threshold.
//
// Threads: Log, AVLog and the FFmpeg callback may run on any thread. One
// delivery runs at a time. With TriggerEventInMainThread (the default) OnLog
// runs on the main thread through MySynchronize and the logging thread waits
// for it; the delivery lock is not held during that wait, so the main thread
// may log meanwhile without a deadlock. Property setters are for the
// application's thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

enum TLogLevel : int { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// (ordinal - 1) * 8: -8, 0, 8, … 48.
int LogLevelToInt(TLogLevel level);
// n div 8 + 1 (truncating toward zero), limited to llQuiet … llDebug.
TLogLevel IntToLogLevel(int n);
// "Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug".
extern const char *const SLogLevel[8];

// The record behind one delivered line.
struct TLogInfo {
  void *Sender = nullptr;
  uint32_t ThreadID = 0;  // the kernel thread id of the thread that produced the line
  TLogLevel LogLevel = llInfo;
  std::string LogMsg;
};

using TLogEvent = std::function<void(void *Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string &ALogMsg)>;

class TRURudaze {
 public:
  // Replaces an auto-created logger; raises EAssertionFailed("Allow creating
  // only one instance of TRURudaze.") while another application logger exists.
  explicit TRURudaze(void *AOwner = nullptr);
  ~TRURudaze();
  TRURudaze(const TRURudaze &) = delete;
  TRURudaze &operator=(const TRURudaze &) = delete;

  // Deliver one engine message (dropped without a sink or when above LogLevel;
  // llQuiet messages pass at every level). Errors of the log file and of the
  // handler propagate to the caller.
  void Log(void *Sender, TLogLevel ALogLevel, const std::string &ALogMsg);
  void LogFmt(void *Sender, TLogLevel ALogLevel, const char *AFormat, ...) __attribute__((format(printf, 4, 5)));
  // Deliver one FFmpeg line (numeric level; no level test here).
  void AVLog(uint32_t AThreadID, int ALevel, const std::string &AMsg);

  TLogLevel LogLevel() const { return FLogLevel; }
  // Stores the level and, when libavutil is loaded, sets FFmpeg's threshold.
  void SetLogLevel(TLogLevel Value);
  // A level name (any letter case: quiet … debug) or a decimal number; a text
  // that is neither raises FFmpegException("'%s' is not a valid integer value").
  void OptLogLevel(const char *arg);

  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool v) { FTriggerEventInMainThread = v; }
  void SetOnLog(TLogEvent handler);
  bool AutoCreated() const { return FAutoCreated; }

  // The log file (process-wide settings). Changing either closes the open
  // file; it is (re)opened on the next line.
  static std::string LogFile();
  static void SetLogFile(const std::string &Value);
  static bool LogToFile();
  static void SetLogToFile(bool Value);
  // Truncate the open log file to 0 bytes, or delete the file LogFile.
  static void ClearLogFile();

 private:
  friend TRURudaze *RURudaze();
  TRURudaze(void *AOwner, bool AAutoCreated);
  bool HasSink() const;
  void Deliver(void *Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string &ALogMsg);
  bool FAutoCreated = false;
  std::atomic<bool> FTriggerEventInMainThread{true};
  std::atomic<TLogLevel> FLogLevel{llInfo};
  TLogInfo FLogInfo;
  TLogEvent FOnLog;
  std::atomic<bool> FHasOnLog{false};
};

// The logger (created on first use when none exists).
TRURudaze *RURudaze();

// Route FFmpeg's log output to AVLogCallback and set FFmpeg's level (the
// loader calls it when libavutil has been loaded; assertion when it is not).
void InstallAVLogCallback();
// The function given to av_log_set_callback.
extern "C" void AVLogCallback(void *avcl, int level, const char *fmt, va_list vl);
// The numeric FFmpeg level the callback lets through (32 at start).
int AVLogLevel();
// The calling thread's id as used in the log (gettid).
uint32_t CurrentThreadID();
