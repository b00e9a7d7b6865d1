// The engine's logger. See FFLog.h.
#include "engine/FFLog.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "engine/FFException.h"
#include "engine/FFLoad.h"
#include "engine/MySynchronize.h"

const char *const SLogLevel[8] = {"Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug"};

namespace {

// Process-wide state. Allocated once and never destroyed, so threads that log
// during program end find it intact.
struct TLogGlobals {
  // LogLock is recursive, so a thread that already holds it may take it again. It guards FLogInfo,
  // FOnLog and the file settings.
  std::recursive_mutex LogLock;       // deliveries and file settings (GLogLock)
  std::recursive_mutex DeliverLock;   // direct OnLog calls, one at a time
  std::recursive_mutex CallbackLock;  // the FFmpeg callback (GCallbackLock)
  // InstanceLock is a plain mutex, and ~TRURudaze takes it. For that reason the replacing
  // constructor releases it before deleting the old logger.
  std::mutex InstanceLock;            // creation and destruction of the logger
  TRURudaze *Logger = nullptr;        // GRURudaze
  std::string LogFile;
  // These flags are atomics so that HasSink can read them without taking LogLock.
  std::atomic<bool> LogToFile{false};
  std::atomic<bool> LogFileSet{false};
  FILE *LogFileStream = nullptr;
  // Starts at AV_LOG_INFO (32), which IntToLogLevel maps to llInfo: 32 / 8 + 1 = 5.
  std::atomic<int> AVLogLevel{AV_LOG_INFO};
  // PreviousLog and LogCount hold the last FFmpeg message and how often it came again. They are
  // shared by all threads and guarded by CallbackLock.
  std::string PreviousLog;
  int LogCount = 0;
  std::map<uint32_t, std::string> LogList;  // per-thread partial lines
};

TLogGlobals &G() {
  static TLogGlobals *g = new TLogGlobals;
  return *g;
}

// The caller holds LogLock. The next CallLogToFile reopens the file, so a new name or switch
// applies from the next line on.
void CloseLogFileLocked() {
  if (G().LogFileStream) {
    fclose(G().LogFileStream);
    G().LogFileStream = nullptr;
  }
}

// Appends one line to the log file (opened, or created, on first use).
void CallLogToFile(const TLogInfo &info) {
  TLogGlobals &g = G();
  if (!g.LogFileStream) {
    // Append mode keeps earlier contents, and after ClearLogFile truncates, writing continues at
    // offset 0.
    g.LogFileStream = fopen(g.LogFile.c_str(), "ab");
    if (!g.LogFileStream)
      throw FFmpegException(FFFormat("Cannot open log file \"%s\": %s", g.LogFile.c_str(), strerror(errno)));
  }
  // Each line is flushed at once. A write or flush failure raises FFmpegException to whoever
  // logged. Thread id 0xABCD gives "[0000ABCD] Info: text".
  if (fprintf(g.LogFileStream, "[%.8X] %s: %s\r\n", info.ThreadID, SLogLevel[info.LogLevel], info.LogMsg.c_str()) < 0 ||
      fflush(g.LogFileStream) != 0)
    throw FFmpegException(FFFormat("Cannot write log file \"%s\": %s", g.LogFile.c_str(), strerror(errno)));
}

}  // namespace

// ---------------------------------------------------------------- levels

int LogLevelToInt(TLogLevel level) { return (int(level) - 1) * 8; }

// Division truncates toward zero, then the result is limited. 32 gives 5 (llInfo), -1 gives 1
// (llPanic), -16 gives -1 and becomes llQuiet, and 56 gives 8 and becomes llDebug.
TLogLevel IntToLogLevel(int n) {
  int v = n / 8 + 1;
  if (v < llQuiet) v = llQuiet;
  if (v > llDebug) v = llDebug;
  return TLogLevel(v);
}

uint32_t CurrentThreadID() { return uint32_t(gettid()); }

int AVLogLevel() { return G().AVLogLevel; }

// ---------------------------------------------------------------- logger

TRURudaze *RURudaze() {
  TLogGlobals &g = G();
  std::lock_guard<std::mutex> lk(g.InstanceLock);
  // The private constructor stores itself in g.Logger, so the result of new needs no keeping.
  // InstanceLock is already held, which is why that constructor does not lock.
  if (!g.Logger) new TRURudaze(nullptr, true);  // registers itself as the logger
  return g.Logger;
}

// The auto-created logger; the caller holds InstanceLock.
TRURudaze::TRURudaze(void *, bool AAutoCreated) : FAutoCreated(AAutoCreated) {
  FLogLevel = IntToLogLevel(G().AVLogLevel);
  G().Logger = this;
}

TRURudaze::TRURudaze(void *) {
  TLogGlobals &g = G();
  std::unique_lock<std::mutex> lk(g.InstanceLock);
  if (g.Logger) {
    if (!g.Logger->FAutoCreated) throw EAssertionFailed("Allow creating only one instance of TRURudaze.");
    // The application's logger replaces the one the engine made.
    TRURudaze *old = g.Logger;
    g.Logger = nullptr;
    // The lock is released around delete because the destructor locks the same non-recursive
    // mutex. Logger is cleared first, so the old destructor leaves the global alone.
    lk.unlock();
    delete old;
    lk.lock();
  }
  FLogLevel = IntToLogLevel(g.AVLogLevel);
  g.Logger = this;
}

TRURudaze::~TRURudaze() {
  TLogGlobals &g = G();
  std::lock_guard<std::mutex> lk(g.InstanceLock);
  // The global is cleared only if this is still the registered logger, so deleting a replaced
  // auto-created logger does not unset its successor.
  if (g.Logger == this) g.Logger = nullptr;
}

void TRURudaze::SetOnLog(TLogEvent handler) {
  std::lock_guard<std::recursive_mutex> lk(G().LogLock);
  FOnLog = std::move(handler);
  // FHasOnLog mirrors whether a handler is set, so HasSink can test it without LogLock.
  FHasOnLog = bool(FOnLog);
}

// A file counts as a sink only when logging to file is on and a name is set. With no sink, each
// message is dropped before any formatting.
bool TRURudaze::HasSink() const { return FHasOnLog || (G().LogToFile && G().LogFileSet); }

void TRURudaze::Deliver(void *Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string &ALogMsg) {
  TLogGlobals &g = G();
  TLogEvent handler;
  TLogInfo info;
  {
    // The record and the handler are copied under LogLock, and the handler runs after the lock is
    // released. This way a MySynchronize wait never holds LogLock against a main thread that logs.
    std::lock_guard<std::recursive_mutex> lk(g.LogLock);
    FLogInfo.Sender = Sender;
    FLogInfo.ThreadID = AThreadID;
    FLogInfo.LogLevel = ALogLevel;
    FLogInfo.LogMsg = ALogMsg;
    info = FLogInfo;
    handler = FOnLog;
  }
  if (handler) {
    auto call = [&] { handler(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg); };
    if (FTriggerEventInMainThread) {
      MySynchronize(call);
    } else {
      // DeliverLock makes direct handler calls run one at a time across threads.
      std::lock_guard<std::recursive_mutex> lk(g.DeliverLock);
      call();
    }
  }
  std::lock_guard<std::recursive_mutex> lk(g.LogLock);
  // The file line uses the copy taken above, so a later Deliver that changes FLogInfo cannot alter
  // it.
  if (g.LogToFile && !g.LogFile.empty()) CallLogToFile(info);
}

void TRURudaze::Log(void *Sender, TLogLevel ALogLevel, const std::string &ALogMsg) {
  // Levels compare by ordinal. At llInfo (5) an llDebug (7) message is dropped, while llQuiet (0)
  // always passes.
  if (!HasSink() || FLogLevel < ALogLevel) return;
  Deliver(Sender, CurrentThreadID(), ALogLevel, ALogMsg);
}

void TRURudaze::LogFmt(void *Sender, TLogLevel ALogLevel, const char *AFormat, ...) {
  if (!HasSink() || FLogLevel < ALogLevel) return;
  va_list ap;
  va_start(ap, AFormat);
  va_list ap2;
  // vsnprintf consumes a va_list, so a copy is kept for the second, writing pass.
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, AFormat, ap);
  va_end(ap);
  std::string msg;
  // When n is 0 or negative (an encoding error), the message stays empty but is still delivered.
  if (n > 0) {
    std::vector<char> buf(size_t(n) + 1);
    vsnprintf(buf.data(), buf.size(), AFormat, ap2);
    msg.assign(buf.data(), size_t(n));
  }
  va_end(ap2);
  Deliver(Sender, CurrentThreadID(), ALogLevel, msg);
}

void TRURudaze::AVLog(uint32_t AThreadID, int ALevel, const std::string &AMsg) {
  // There is no level test here, because AVLogCallback already filtered against AVLogLevel.
  if (!HasSink()) return;
  Deliver(this, AThreadID, IntToLogLevel(ALevel), AMsg);
}

void TRURudaze::SetLogLevel(TLogLevel Value) {
  if (Value < llQuiet || Value > llDebug) return;
  // When the value is unchanged the method returns early, and FFmpeg's threshold is not sent
  // again.
  if (FLogLevel == Value) return;
  FLogLevel = Value;
  // Before libavutil is loaded only FLogLevel changes. AVLogLevel keeps its value, and
  // InstallAVLogCallback later passes that value on.
  if (FF::av_log_set_level) {
    G().AVLogLevel = LogLevelToInt(Value);
    FF::av_log_set_level(G().AVLogLevel);
  }
}

void TRURudaze::OptLogLevel(const char *arg) {
  static const struct {
    const char *name;
    int level;
  } names[] = {{"quiet", -8}, {"panic", 0},    {"fatal", 8},    {"error", 16},
               {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
  // A null arg is treated as empty text, which then fails the integer test and raises.
  const char *text = arg ? arg : "";
  int n = 0;
  bool found = false;
  for (const auto &e : names)
    if (strcasecmp(e.name, text) == 0) {
      n = e.level;
      found = true;
      break;
    }
  if (!found) {
    // A decimal integer, as the text says, with nothing else around it.
    char *end = nullptr;
    errno = 0;
    long v = *text ? strtol(text, &end, 10) : 0;
    // strtol skips leading white space and stops at a non-digit, so " 5", "5x" and "" are
    // rejected. The range test guards the int conversion. For example, "12" gives 12 / 8 + 1 = 2,
    // which is llFatal.
    if (!*text || !end || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX || isspace(*text))
      throw FFmpegException(FFFormat("'%s' is not a valid integer value", text));
    n = int(v);
  }
  // Names go through the same mapping: "warning" is 24, and 24 / 8 + 1 = 4 gives llWarning.
  SetLogLevel(IntToLogLevel(n));
}

std::string TRURudaze::LogFile() {
  std::lock_guard<std::recursive_mutex> lk(G().LogLock);
  return G().LogFile;
}

void TRURudaze::SetLogFile(const std::string &Value) {
  TLogGlobals &g = G();
  std::lock_guard<std::recursive_mutex> lk(g.LogLock);
  if (g.LogFile == Value) return;
  g.LogFile = Value;
  g.LogFileSet = !Value.empty();
  CloseLogFileLocked();
}

bool TRURudaze::LogToFile() { return G().LogToFile; }

void TRURudaze::SetLogToFile(bool Value) {
  TLogGlobals &g = G();
  std::lock_guard<std::recursive_mutex> lk(g.LogLock);
  if (g.LogToFile == Value) return;
  g.LogToFile = Value;
  CloseLogFileLocked();
}

void TRURudaze::ClearLogFile() {
  TLogGlobals &g = G();
  std::lock_guard<std::recursive_mutex> lk(g.LogLock);
  if (g.LogFileStream) {
    // Buffered output is flushed first so it is not written after the truncation.
    fflush(g.LogFileStream);
    if (ftruncate(fileno(g.LogFileStream), 0) != 0)
      throw FFmpegException(FFFormat("Cannot clear log file \"%s\": %s", g.LogFile.c_str(), strerror(errno)));
  } else if (!g.LogFile.empty()) {
    struct stat st;
    // A missing file is not an error, because stat must succeed before unlink is tried.
    if (stat(g.LogFile.c_str(), &st) == 0 && unlink(g.LogFile.c_str()) != 0)
      throw FFmpegException(FFFormat("Cannot delete log file \"%s\": %s", g.LogFile.c_str(), strerror(errno)));
  }
}

// ---------------------------------------------------------------- FFmpeg callback

void InstallAVLogCallback() {
  FF_ASSERT(FF::av_log_set_callback && FF::av_log_set_level);
  FF::av_log_set_callback(AVLogCallback);
  // The stored numeric level is pushed so that FFmpeg's filter matches the one AVLogCallback
  // applies.
  FF::av_log_set_level(G().AVLogLevel);
}

namespace {

const char *ItemName(void *ctx, const AVClass *cls) {
  const char *n = cls->item_name ? cls->item_name(ctx) : nullptr;
  // The name comes from item_name(ctx), else from the class name, else it is "NULL".
  return n ? n : (cls->class_name ? cls->class_name : "NULL");
}

// Formats fmt/vl into out (appended), growing a heap buffer when the stack
// buffer is too small.
void AppendFormatted(std::string &out, const char *fmt, va_list vl) {
  char stackBuf[2048];
  va_list vl2;
  va_copy(vl2, vl);
  int n = vsnprintf(stackBuf, sizeof stackBuf, fmt, vl);
  if (n < 0) {
    va_end(vl2);
    return;
  }
  // n is the full length without the terminator. When n is 2048 or more the stack copy was cut, so
  // the text is formatted again from vl2 into n + 1 bytes; a 3000-character message uses 3001.
  if (size_t(n) < sizeof stackBuf) {
    out.append(stackBuf, size_t(n));
  } else {
    std::vector<char> heap(size_t(n) + 1);
    vsnprintf(heap.data(), heap.size(), fmt, vl2);
    out.append(heap.data(), size_t(n));
  }
  va_end(vl2);
}

void DeliverAV(uint32_t tid, int level, const std::string &line) {
  // Exceptions must not cross FFmpeg's C frames: a failing handler or log file
  // costs this line only.
  try {
    RURudaze()->AVLog(tid, level, line);
  } catch (...) {
  }
}

}  // namespace

extern "C" void AVLogCallback(void *avcl, int level, const char *fmt, va_list vl) {
  TLogGlobals &g = G();
  // For example, with AVLogLevel at 32, AV_LOG_DEBUG (48) messages return here unformatted.
  if (level > g.AVLogLevel) return;
  const uint32_t tid = CurrentThreadID();
  // Lines are assembled under the lock and delivered after it is released:
  // a delivery may wait for the main thread, which may be logging itself.
  std::vector<std::string> lines;
  {
    std::lock_guard<std::recursive_mutex> lk(g.CallbackLock);
    std::string partial;
    auto it = g.LogList.find(tid);
    if (it != g.LogList.end()) {
      // Text that this thread left without a newline on an earlier call is taken out, to be
      // completed by this one.
      partial = std::move(it->second);
      g.LogList.erase(it);
    }

    std::string msg;
    const AVClass *avc = avcl ? *static_cast<const AVClass *const *>(avcl) : nullptr;
    // The "[name @ address]" prefix is added only at the start of a line, never to a continuation.
    // A context with a parent gets the parent's prefix first.
    if (avc && partial.empty()) {
      if (avc->parent_log_context_offset) {
        // parent_log_context_offset is the byte offset inside the context where a pointer to the
        // parent context is stored.
        void *parent = *reinterpret_cast<void **>(static_cast<uint8_t *>(avcl) + avc->parent_log_context_offset);
        const AVClass *pc = parent ? *static_cast<const AVClass *const *>(parent) : nullptr;
        if (pc) msg += FFFormat("[%s @ %p] ", ItemName(parent, pc), parent);
      }
      msg += FFFormat("[%s @ %p]", ItemName(avcl, avc), avcl);
    }

    bool nilString = false;
    if (fmt && strcmp(fmt, "%s") == 0) {
      va_list peek;
      va_copy(peek, vl);
      // When fmt is "%s" and its argument is null, formatting is skipped and only the prefix
      // remains.
      nilString = va_arg(peek, const char *) == nullptr;
      va_end(peek);
    }
    if (fmt && !nilString) AppendFormatted(msg, fmt, vl);

    // Only a complete line that equals the previous message is counted instead of delivered. Any
    // pending partial text is put back unchanged.
    if (!msg.empty() && msg.back() == '\n' && msg == g.PreviousLog) {
      ++g.LogCount;
      if (!partial.empty()) g.LogList[tid] = std::move(partial);
      return;
    }
    // Trace A, A, A, B: LogCount is 2 when B arrives, so "repeated 2 times" precedes B. A single
    // repeat leaves LogCount at 1 and produces no such line.
    if (g.LogCount > 1) lines.push_back(FFFormat("    Last message repeated %d times", g.LogCount));
    g.LogCount = 0;
    g.PreviousLog = msg;

    partial += msg;
    size_t nl;
    // Pending "abc" plus "def\nghi" delivers "abcdef" and keeps "ghi" for this thread's next call.
    while ((nl = partial.find('\n')) != std::string::npos) {
      lines.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
    if (!partial.empty()) g.LogList[tid] = std::move(partial);
  }
  for (const std::string &line : lines) DeliverAV(tid, level, line);
}
