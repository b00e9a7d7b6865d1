/*
 * Runs FFmpeg conversion tasks for an encoder component and relays their events to its handlers.
 * StreamFileName records a TFFStream in a guarded set and names it "memory:<decimal
 * address>:<private data>"; the memory protocol maps that name back only while the stream is still
 * in the set. TFFmpegList owns the tasks, each a TFFmpeg with per-file options and decoders kept
 * by file index. TCustomEncoder builds tasks while idle, then Start runs them in turn or several
 * at once on threads, and DoTerminate counts each end, starts the next and reports the end of the
 * run. Handlers run under a lock each, directly or through MySynchronize.
 */
#include "engine/FFEncode.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"
#include "engine/MySynchronize.h"

// ---------------------------------------------------------------- streams

namespace {

// Guards every access to the set of streams handed out by StreamFileName, since protocol opens and
// stream destructors can run on different threads.
std::mutex GStreamsLock;
std::set<TFFStream *> &GStreams() {
  // Created on first use and not deleted, so ~TFFStream can erase from it at any time, even during
  // static destruction.
  static auto *s = new std::set<TFFStream *>;
  return *s;
}

// "memory:<decimal address>:<private data>" → the stream, when it is one that
// was handed to the engine and still exists.
TFFStream *StreamOfURL(const char *url) {
  const char *p = url;
  // Example: "memory:140234:abc" gives v = 140234 with end on the ':'; text with no digits, or
  // digits followed by anything other than ':' or the end, is rejected.
  if (strncmp(p, "memory:", 7) != 0) return nullptr;
  p += 7;
  char *end = nullptr;
  const unsigned long long v = strtoull(p, &end, 10);
  if (end == p || (*end != ':' && *end != 0)) return nullptr;
  auto *stream = reinterpret_cast<TFFStream *>(static_cast<uintptr_t>(v));
  std::lock_guard<std::mutex> g(GStreamsLock);
  // The number becomes a pointer only if that exact address is in the set, so a stream already
  // destroyed, or any other number, gives nullptr.
  return GStreams().count(stream) ? stream : nullptr;
}

int MemoryOpen(TURLContext *h, const char *filename, int) {
  TFFStream *s = StreamOfURL(filename);
  // An unknown or destroyed stream makes the open fail as a missing file.
  if (!s) return AVERROR(ENOENT);
  h->priv_data = s;
  return 0;
}
int MemoryRead(TURLContext *h, unsigned char *buf, int size) {
  const int n = static_cast<TFFStream *>(h->priv_data)->Read(buf, size);
  // A read of zero bytes is reported as AVERROR_EOF so the reader sees end of file instead of an
  // empty read.
  return n == 0 ? AVERROR_EOF : n;
}
int MemoryWrite(TURLContext *h, const unsigned char *buf, int size) {
  return static_cast<TFFStream *>(h->priv_data)->Write(buf, size);
}
int64_t MemorySeek(TURLContext *h, int64_t pos, int whence) {
  return static_cast<TFFStream *>(h->priv_data)->Seek(pos, whence);
}
int MemoryClose(TURLContext *) { return 0; }

void EnsureMemoryProtocol() {
  // Registers at most once: later calls find the protocol by its prefix and return.
  if (FindProgramProtocol("memory:")) return;
  TProtocolDef def;
  def.name = "memory";
  def.url_open = MemoryOpen;
  def.url_read = MemoryRead;
  def.url_write = MemoryWrite;
  def.url_seek = MemorySeek;
  def.url_close = MemoryClose;
  RegisterProtocol(def);
}

}  // namespace

TFFStream::~TFFStream() {
  std::lock_guard<std::mutex> g(GStreamsLock);
  // Leaving the set makes later opens of this stream's name fail instead of reaching a dead
  // object.
  GStreams().erase(this);
}

int TFFMemoryStream::Read(uint8_t *buf, int size) {
  // Position may lie past the end after a Seek; a read there returns 0.
  if (size <= 0 || Position >= Data.size()) return 0;
  const size_t n = std::min(Data.size() - Position, static_cast<size_t>(size));
  memcpy(buf, Data.data() + Position, n);
  Position += n;
  return static_cast<int>(n);
}

int TFFMemoryStream::Write(const uint8_t *buf, int size) {
  if (size <= 0) return 0;
  // Writing past the end grows the buffer, and resize zero-fills any gap: size 10, Position 20 and
  // a 5-byte write leave 25 bytes with bytes 10 to 19 zero.
  if (Data.size() < Position + static_cast<size_t>(size)) Data.resize(Position + static_cast<size_t>(size));
  memcpy(Data.data() + Position, buf, static_cast<size_t>(size));
  Position += static_cast<size_t>(size);
  return size;
}

int64_t TFFMemoryStream::Seek(int64_t pos, int whence) {
  int64_t base = 0;
  // AVSEEK_FORCE is masked off so a forced seek is handled like a plain one.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      // AVSEEK_SIZE reports the size without moving Position.
      return static_cast<int64_t>(Data.size());
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(Position);
      break;
    case SEEK_END:
      base = static_cast<int64_t>(Data.size());
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Only negative targets are refused; a position past the end is accepted and later writes fill
  // the gap.
  if (base + pos < 0) return AVERROR(EINVAL);
  Position = static_cast<size_t>(base + pos);
  return static_cast<int64_t>(Position);
}

std::string StreamFileName(TFFStream *AStream, const std::string &APrivateData) {
  {
    std::lock_guard<std::mutex> g(GStreamsLock);
    // The stream is registered before its name exists, so the name can be opened as soon as it is
    // returned; it stays registered until the stream is destroyed.
    GStreams().insert(AStream);
  }
  return FFFormat("memory:%llu:%s", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(AStream)),
                  APrivateData.c_str());
}

void InitInputOptions(TInputOptions &AOptions) { AOptions = TInputOptions(); }
void InitOutputOptions(TOutputOptions &AOptions) { AOptions = TOutputOptions(); }

// ---------------------------------------------------------------- TFFmpeg

TFFmpeg::~TFFmpeg() {
  // The worker ends before its callbacks go: they must not vanish under it.
  Stop(true);
  FOnAudioHook = nullptr;
  FOnPreviewBitmap = nullptr;
  FOnProgress = nullptr;
  FOnTerminate = nullptr;
  FOnInputVideoHook = nullptr;
  FOnOutputVideoHook = nullptr;
}

namespace {
// The per-file records of a task are kept by file index in sparse lists.
// The record at an index, nullptr when there is none.
template <typename T>
const T *RecordAt(const std::vector<std::unique_ptr<T>> &list, int index) {
  // nullptr for a negative index, an index past the list, or a slot that was never filled.
  return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<size_t>(index)].get() : nullptr;
}
// The slot at an index (not negative), the list grown to hold it.
template <typename T>
std::unique_ptr<T> &SlotAt(std::vector<std::unique_ptr<T>> &list, int index) {
  // Growing fills the new slots with nullptr; callers check that the index is not negative first.
  if (static_cast<int>(list.size()) <= index) list.resize(static_cast<size_t>(index) + 1);
  return list[static_cast<size_t>(index)];
}
// The record at an index, made when missing.
template <typename T>
T &MakeRecordAt(std::vector<std::unique_ptr<T>> &list, int index) {
  auto &p = SlotAt(list, index);
  if (!p) p = std::make_unique<T>();
  return *p;
}
}  // namespace

TFFDecoder *TFFmpeg::GetDecoder(int FileIndex) {
  if (FileIndex < 0) return nullptr;
  // The decoder is made on demand, so any non-negative index yields one.
  return &MakeRecordAt(FDecoders, FileIndex);
}

TInputOptions TFFmpeg::GetInputOptions(int FileIndex) {
  const TInputOptions *p = RecordAt(FInputOptions, FileIndex);
  // A file without options reads as default options; the result is a copy.
  return p ? *p : TInputOptions();
}

void TFFmpeg::SetInputOptions(int FileIndex, const TInputOptions &Value) {
  if (FileIndex >= 0) MakeRecordAt(FInputOptions, FileIndex) = Value;
}

TOutputOptions TFFmpeg::GetOutputOptions(int FileIndex) {
  const TOutputOptions *p = RecordAt(FOutputOptions, FileIndex);
  return p ? *p : TOutputOptions();
}

void TFFmpeg::SetOutputOptions(int FileIndex, const TOutputOptions &Value) {
  if (FileIndex >= 0) MakeRecordAt(FOutputOptions, FileIndex) = Value;
}

void TFFmpeg::ClearInputOptions(int FileIndex) {
  if (FileIndex < 0) return;
  // Only an existing record is reset; an empty slot stays empty, though the list is still grown to
  // the index.
  if (auto &p = SlotAt(FInputOptions, FileIndex)) InitInputOptions(*p);
}

void TFFmpeg::ClearOutputOptions(int FileIndex) {
  if (FileIndex < 0) return;
  if (auto &p = SlotAt(FOutputOptions, FileIndex)) InitOutputOptions(*p);
}

// ---------------------------------------------------------------- TFFmpegList

int TFFmpegList::Add(TFFmpeg *Item) {
  // The list owns its tasks: Clear and Delete delete them. The return value is the new task's
  // index.
  FList.push_back(Item);
  return static_cast<int>(FList.size()) - 1;
}

void TFFmpegList::Clear() {
  std::vector<TFFmpeg *> items;
  // The list is emptied before any task is deleted, so code run by a task's destructor sees no
  // half-deleted list.
  items.swap(FList);
  for (TFFmpeg *f : items) delete f;
}

void TFFmpegList::Delete(int Index) {
  // Get throws for a bad index before anything is erased.
  TFFmpeg *f = Get(Index);
  FList.erase(FList.begin() + Index);
  delete f;
}

void TFFmpegList::Exchange(int Index1, int Index2) {
  // These calls only check both indexes, throwing before the swap if either is out of range.
  Get(Index1);
  Get(Index2);
  std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
}

TFFmpeg *TFFmpegList::Get(int Index) const {
  if (Index < 0 || Index >= GetCount()) throw FFmpegException(FFFormat("List index out of bounds (%d)", Index));
  return FList[static_cast<size_t>(Index)];
}

int TFFmpegList::IndexOf(const TCustomFFmpeg *Item) const {
  for (size_t i = 0; i < FList.size(); i++)
    if (FList[i] == Item) return static_cast<int>(i);
  return -1;
}

bool TFFmpegList::RequestPause() {
  bool any = false;
  // The request is put first so every task is asked even after one has said yes.
  for (TFFmpeg *f : FList) any = f->RequestPause() || any;
  return any;
}

void TFFmpegList::WaitQuiet() {
  // Waits until every task reports Quiet; the 500 ms value is passed on to MainThreadWaitFor.
  MainThreadWaitFor(
      [this] { return std::all_of(FList.begin(), FList.end(), [](TFFmpeg *f) { return f->Quiet(); }); },
      std::chrono::milliseconds(500));
}

void TFFmpegList::Pause() {
  // Waits only if at least one task took the pause request.
  if (RequestPause()) WaitQuiet();
}

void TFFmpegList::Resume() {
  for (TFFmpeg *f : FList) f->Resume();
}

void TFFmpegList::SetEnd(int64_t AEndAt) {
  for (TFFmpeg *f : FList) f->SetEnd(AEndAt);
}

void TFFmpegList::Stop(bool AWaitForStop, int64_t AEndAt) {
  for (TFFmpeg *f : FList) f->StopAndDoTerminate(AWaitForStop, AEndAt);
}

void TFFmpegList::SetPreview(bool Value) {
  for (TFFmpeg *f : FList) {
    const TPostHooks h = f->PostHooks();
    // Only the preview flag is set or cleared; other post-hook flags of the task are kept.
    f->SetPostHooks(Value ? (h | phPreview) : (h & ~static_cast<unsigned>(phPreview)));
  }
}

void TFFmpegList::SetPreviewBitmap(bool Value) {
  for (TFFmpeg *f : FList) {
    const TPostHooks h = f->PostHooks();
    f->SetPostHooks(Value ? (h | phBitmap) : (h & ~static_cast<unsigned>(phBitmap)));
  }
}

// ---------------------------------------------------------------- TCustomEncoder

TCustomEncoder::TCustomEncoder() = default;

TCustomEncoder::~TCustomEncoder() {
  // Handlers are cleared before the tasks are deleted, so a task ending inside FFFmpegList.Clear
  // finds no handler to call.
  OnAudioHook = nullptr;
  OnBeforeFindStreamInfo = nullptr;
  OnVideoInputHook = nullptr;
  OnVideoOutputHook = nullptr;
  OnPreviewBitmap = nullptr;
  OnProgress = nullptr;
  OnTerminate = nullptr;
  OnFrameInputHook = nullptr;
  OnFrameOutputHook = nullptr;
  FFFmpegList.Clear();
  // Notifier threads still under way refer to this object.
  MainThreadWaitFor([this] {
    std::lock_guard<std::mutex> g(FNotifyLock);
    return FLiveNotifiers == 0;
  });
}

bool TCustomEncoder::AVLibLoaded() const { return FFLoader.Loaded(CEncoderLibraries); }

bool TCustomEncoder::LoadAVLib(const std::string &APath) {
  FFLoader.SetLibraryPath(APath);
  if (!FFLoader.Load(CEncoderLibraries)) {
    FLastErrMsg = FFLoader.LastErrMsg();
    return false;
  }
  return true;
}

void TCustomEncoder::UnloadAVLib() { FFLoader.Unload(CEncoderLibraries); }

void TCustomEncoder::CheckWorking(const char *AOperation) const {
  // Example: CheckWorking("AddTask") during a run throws "Cannot AddTask while working.".
  if (FWorking) throw FFmpegException(FFFormat("Cannot %s while working.", AOperation));
}

TPostHooks TCustomEncoder::CurrentPostHooks() const {
  // New tasks take the component's current preview settings through these flags.
  return (FPreview ? static_cast<unsigned>(phPreview) : 0u) | (FPreviewBitmap ? static_cast<unsigned>(phBitmap) : 0u);
}

void TCustomEncoder::WireTask(TFFmpeg *F) {
  // Progress and termination are relayed through this component, which maps each task to its index
  // and starts successors.
  F->FOnProgress = [this](TCustomFFmpeg *s, int fi, int fn, int fps, float q, float br, int64_t cs, int64_t cd,
                          int64_t td) { DoProgress(s, fi, fn, fps, q, br, cs, cd, td); };
  F->FOnTerminate = [this](TCustomFFmpeg *s) { DoTerminate(s); };
}

// Builds a task around its first input: options go to file index nb_input_files (0 for a new task)
// and are parsed before the file opens. Returns the task's index in the list, the negative result
// of opt_input_file, or -1 after an exception, with FLastErrMsg set on failure.
int TCustomEncoder::AddTask(const std::string &AFileName, PInputOptions AOptions) {
  CheckWorking("AddTask");
  auto F = std::make_unique<TFFmpeg>(this);  // asserts that the libraries are loaded
  try {
    F->FOnBeforeFindStreamInfo = [this](TCustomFFmpegOpt *s, AVFormatContext *ic) { DoBeforeFindStreamInfo(s, ic); };
    F->FOnPreviewBitmap = [this](TCustomFFmpeg *s, TFFBitmap *b, int fn, int64_t pts) { DoPreviewBitmap(s, b, fn, pts); };
    F->SetPostHooks(CurrentPostHooks());
    F->HaltOnInvalidOption = HaltOnInvalidOption;
    const int idx = F->nb_input_files();
    if (AOptions) {
      // An empty FileName in the caller's record is filled in, so the caller's options are
      // changed.
      if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
      F->SetInputOptions(idx, *AOptions);
      F->ParseOptions(AOptions->Options);
      F->ParsePresets(AOptions->Presets);
    } else {
      F->ClearInputOptions(idx);
    }
    F->FReadTimeout = ReadTimeout;
    F->FWriteTimeout = WriteTimeout;
    const int r = F->opt_input_file(nullptr, AFileName);
    if (r < 0) {
      FLastErrMsg = F->LastErrMsg();
      // On failure the task, still held by the unique_ptr, is deleted on return.
      return r;
    }
    // The new file is the last input, so its decoder is bound to that file's format context.
    F->GetDecoder(F->nb_input_files() - 1)->Bind(F->Get_input_files(F->nb_input_files() - 1));
    WireTask(F.get());
    // The list takes ownership only after every step has succeeded.
    return FFFmpegList.Add(F.release());
  } catch (const std::exception &e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

int TCustomEncoder::AddTask(const std::string &AFileName, const std::string &AOptions, const std::string &APresets) {
  TInputOptions o;
  o.FileName = AFileName;
  o.Options = AOptions;
  o.Presets = APresets;
  return AddTask(AFileName, &o);
}

// Adds an input to an existing task. The result of opt_input_file is used as the new file's index;
// on failure or exception the options stored for that index are reset to defaults.
int TCustomEncoder::AddInput(int ATaskIndex, const std::string &AFileName, PInputOptions AOptions) {
  CheckWorking("AddInput");
  int idx = -1;
  TFFmpeg *F = nullptr;
  try {
    F = FFFmpegList.Get(ATaskIndex);
    F->HaltOnInvalidOption = HaltOnInvalidOption;
    idx = F->nb_input_files();
    if (AOptions) {
      if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
      F->SetInputOptions(idx, *AOptions);
      F->ParseOptions(AOptions->Options);
      F->ParsePresets(AOptions->Presets);
    } else {
      F->ClearInputOptions(idx);
    }
    F->FReadTimeout = ReadTimeout;
    F->FWriteTimeout = WriteTimeout;
    const int r = F->opt_input_file(nullptr, AFileName);
    if (r < 0) {
      F->ClearInputOptions(idx);
      FLastErrMsg = F->LastErrMsg();
      return r;
    }
    F->GetDecoder(r)->Bind(F->Get_input_files(r));
    return r;
  } catch (const std::exception &e) {
    // idx is set only after Get succeeded, so options are reset only for a task that exists.
    if (F && idx >= 0) F->ClearInputOptions(idx);
    FLastErrMsg = e.what();
    return -1;
  }
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::string &AFileName, const std::string &AOptions,
                             const std::string &APresets) {
  TInputOptions o;
  o.FileName = AFileName;
  o.Options = AOptions;
  o.Presets = APresets;
  return AddInput(ATaskIndex, AFileName, &o);
}

// Adds an output to a task. Hooks are attached only for the flags set in AOptions, and join mode
// runs UpdateJoinMode after the file opens; on failure the options stored for the new index are
// reset and a negative value is returned.
int TCustomEncoder::SetOutput(int ATaskIndex, const std::string &AFileName, POutputOptions AOptions) {
  CheckWorking("SetOutput");
  TFFmpeg *F = nullptr;
  try {
    F = FFFmpegList.Get(ATaskIndex);
    // The task's message is cleared first so the catch block can tell a message from this call
    // from an earlier one.
    F->FLastErrMsg.clear();
    F->HaltOnInvalidOption = HaltOnInvalidOption;
    const int idx = F->nb_output_files();
    bool join = false;
    if (AOptions) {
      if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
      F->SetOutputOptions(idx, *AOptions);
      F->FWriteBehind = AOptions->WriteBehind;
      if (AOptions->AudioHook)
        F->FOnAudioHook = [this](TCustomFFmpeg *s, int64_t pts, void *smp, int size, int sr, int ch, AVSampleFormat fmt) {
          DoAudioHook(s, pts, smp, size, sr, ch, fmt);
        };
      if (AOptions->VideoInputHook)
        F->FOnInputVideoHook = [this](TCustomFFmpeg *s, TFFBitmap *b, int fn, int64_t pts, bool &u, bool &st) {
          DoInputVideoHook(s, b, fn, pts, u, st);
        };
      if (AOptions->VideoOutputHook)
        F->FOnOutputVideoHook = [this](TCustomFFmpeg *s, TFFBitmap *b, int fn, int64_t pts, bool &u, bool &st) {
          DoOutputVideoHook(s, b, fn, pts, u, st);
        };
      F->SetVideoHookBitsPixel(AOptions->VideoHookBitsPixel);
      if (AOptions->FrameInputHook)
        F->FOnInputFrameHook = [this](TCustomFFmpeg *s, TFFPicture *p, AVPixelFormat pf, int fn, int w, int h,
                                      int64_t pts) { DoInputFrameHook(s, p, pf, fn, w, h, pts); };
      if (AOptions->FrameOutputHook)
        F->FOnOutputFrameHook = [this](TCustomFFmpeg *s, TFFPicture *p, AVPixelFormat pf, int fn, int w, int h,
                                       int64_t pts) { DoOutputFrameHook(s, p, pf, fn, w, h, pts); };
      F->ParseOptions(AOptions->Options);
      F->ParsePresets(AOptions->Presets);
      join = AOptions->Join;
    } else {
      F->ClearOutputOptions(idx);
    }
    F->FReadTimeout = ReadTimeout;
    F->FWriteTimeout = WriteTimeout;
    int r = F->opt_output_file(AFileName, join);
    if (r < 0) {
      FLastErrMsg = F->LastErrMsg();
      F->ClearOutputOptions(idx);
      return r;
    }
    if (join) {
      try {
        r = F->UpdateJoinMode();
      } catch (...) {
        F->ClearOutputOptions(idx);
        throw;
      }
      if (r < 0) {
        FLastErrMsg = F->LastErrMsg();
        F->ClearOutputOptions(idx);
        return r;
      }
    }
    return r;
  } catch (const std::exception &e) {
    FLastErrMsg = e.what();
    // The task's own message first, unless it is this very error.
    if (F && !F->LastErrMsg().empty() && F->LastErrMsg() != e.what())
      FLastErrMsg = F->LastErrMsg() + "\r\n" + e.what();
    return -1;
  }
}

int TCustomEncoder::SetOutput(int ATaskIndex, const std::string &AFileName, const std::string &AOptions,
                              const std::string &APresets) {
  // The padding and lowercasing let each flag be found as a whole word anywhere, in any case:
  // "-AudioHook -vcodec x" becomes " -audiohook -vcodec x ", which contains " -audiohook ";
  // "-audiohookx" would not match.
  std::string padded = " " + AOptions + " ";
  std::transform(padded.begin(), padded.end(), padded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  TOutputOptions o;
  InitOutputOptions(o);
  o.FileName = AFileName;
  o.Options = AOptions;
  o.Presets = APresets;
  o.AudioHook = padded.find(" -audiohook ") != std::string::npos;
  o.VideoInputHook = padded.find(" -videoinputhook ") != std::string::npos;
  o.VideoOutputHook = padded.find(" -videooutputhook ") != std::string::npos;
  o.FrameInputHook = padded.find(" -frameinputhook ") != std::string::npos;
  o.FrameOutputHook = padded.find(" -frameoutputhook ") != std::string::npos;
  o.Join = padded.find(" -join ") != std::string::npos;
  return SetOutput(ATaskIndex, AFileName, &o);
}

int TCustomEncoder::AddTask(TFFStream *AStream, const std::string &APrivateData, PInputOptions AOptions) {
  CheckWorking("AddTask");
  // The memory protocol must exist before the stream's name is opened.
  EnsureMemoryProtocol();
  return AddTask(StreamFileName(AStream, APrivateData), AOptions);
}

int TCustomEncoder::AddTask(TFFStream *AStream, const std::string &APrivateData, const std::string &AOptions,
                            const std::string &APresets) {
  CheckWorking("AddTask");
  EnsureMemoryProtocol();
  return AddTask(StreamFileName(AStream, APrivateData), AOptions, APresets);
}

int TCustomEncoder::AddInput(int ATaskIndex, TFFStream *AStream, const std::string &APrivateData,
                             PInputOptions AOptions) {
  CheckWorking("AddInput");
  EnsureMemoryProtocol();
  return AddInput(ATaskIndex, StreamFileName(AStream, APrivateData), AOptions);
}

int TCustomEncoder::AddInput(int ATaskIndex, TFFStream *AStream, const std::string &APrivateData,
                             const std::string &AOptions, const std::string &APresets) {
  CheckWorking("AddInput");
  EnsureMemoryProtocol();
  return AddInput(ATaskIndex, StreamFileName(AStream, APrivateData), AOptions, APresets);
}

int TCustomEncoder::SetOutput(int ATaskIndex, TFFStream *AStream, const std::string &APrivateData,
                              POutputOptions AOptions) {
  CheckWorking("SetOutput");
  EnsureMemoryProtocol();
  return SetOutput(ATaskIndex, StreamFileName(AStream, APrivateData), AOptions);
}

int TCustomEncoder::SetOutput(int ATaskIndex, TFFStream *AStream, const std::string &APrivateData,
                              const std::string &AOptions, const std::string &APresets) {
  CheckWorking("SetOutput");
  EnsureMemoryProtocol();
  return SetOutput(ATaskIndex, StreamFileName(AStream, APrivateData), AOptions, APresets);
}

void TCustomEncoder::ClearTasks() {
  // Unlike CheckWorking, this allows clearing after the run has terminated, while FWorking is
  // still true; it then resets every run counter and flag to idle.
  if (FWorking && !FTerminated) throw FFmpegException("Cannot ClearTasks while working.");
  FFFmpegList.Clear();
  FLastErrMsg.clear();
  FCompleteTasks = 0;
  FCurrentTask = -1;
  FPendingTasks = 0;
  FTerminated = false;
  FThreadMode = false;
  FWorking = false;
  FPaused = false;
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
  CheckWorking("RemoveTask");
  // Later tasks move down one index.
  FFFmpegList.Delete(ATaskIndex);
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckWorking("Exchange");
  FFFmpegList.Exchange(ATaskIndex1, ATaskIndex2);
}

int TCustomEncoder::GetTaskIndex(const TCustomFFmpeg *AFFmpeg) const { return FFFmpegList.IndexOf(AFFmpeg); }

AVFormatContext *TCustomEncoder::InputFiles(int TaskIndex, int FileIndex) const {
  return FFFmpegList.Get(TaskIndex)->Get_input_files(FileIndex);
}

AVFormatContext *TCustomEncoder::OutputFiles(int TaskIndex, int FileIndex) const {
  return FFFmpegList.Get(TaskIndex)->Get_output_files(FileIndex);
}

TInputOptions TCustomEncoder::InputOptions(int TaskIndex, int FileIndex) const {
  return FFFmpegList.Get(TaskIndex)->GetInputOptions(FileIndex);
}

TOutputOptions TCustomEncoder::OutputOptions(int TaskIndex, int FileIndex) const {
  return FFFmpegList.Get(TaskIndex)->GetOutputOptions(FileIndex);
}

TFFDecoder *TCustomEncoder::Decoders(int TaskIndex, int FileIndex) const {
  return FFFmpegList.Get(TaskIndex)->GetDecoder(FileIndex);
}

void TCustomEncoder::SetPreview(bool Value) {
  FFFmpegList.SetPreview(Value);
  FPreview = Value;
}

void TCustomEncoder::SetPreviewBitmap(bool Value) {
  FFFmpegList.SetPreviewBitmap(Value);
  FPreviewBitmap = Value;
}

// ---------------------------------------------------------------- control

void TCustomEncoder::Start(int AThreadCount) {
  CheckWorking("StartTask");
  // Held while the first tasks start, so a worker that finishes early waits in DoTerminate until
  // Start has updated the counters; the mutex is recursive, so a task ending on this thread can
  // re-enter.
  std::lock_guard<std::recursive_mutex> g(FTerminateLock);
  FCompleteTasks = 0;
  FCurrentTask = 0;
  FPendingTasks = FFFmpegList.GetCount();
  FTerminated = false;
  FThreadMode = AThreadCount > 0;
  FWorking = true;
  FPaused = false;
  // With no task at all nothing will ever terminate: the run is over at once
  // (no event), so ClearTasks can return the component to idle.
  if (FFFmpegList.GetCount() == 0) FTerminated = true;
  // In thread mode at most AThreadCount tasks start here: with 5 tasks and 2 threads, n goes 2 to
  // 1 to 0 and the loop stops after two, leaving DoTerminate to start the rest. With 0 threads the
  // loop starts every task in turn.
  int n = AThreadCount;
  while (FPendingTasks > 0) {
    StartNext();
    if (FThreadMode && --n <= 0) break;
  }
}

void TCustomEncoder::StartNext() {
  std::lock_guard<std::recursive_mutex> g(FTerminateLock);
  // Nothing pending, for example after Stop cleared the count, starts nothing.
  if (FPendingTasks <= 0) return;
  FPendingTasks--;
  TFFmpeg *F = FFFmpegList.Get(FCurrentTask);
  // FProgressInterval is scaled by 1000 for the task.
  F->ReportInterval = static_cast<int64_t>(FProgressInterval) * 1000;
  // The index moves on first: a task that ends at once starts its successor
  // from inside StartConvert.
  FCurrentTask++;
  if (FThreadMode) {
    // The thread is resumed only after a pending pause has been applied, so a task started during
    // a pause begins paused; a null thread is not resumed.
    if (TConvertThread *t = F->StartConvert(true, ThreadPriority)) {
      if (FPaused) F->RequestPause();
      t->Resume();
    }
  } else {
    F->StartConvert(false, ThreadPriority);
  }
}

void TCustomEncoder::Pause() {
  // Does nothing while idle or already paused.
  if (!FWorking || FPaused) return;
  bool any;
  {
    // Not while a worker starts a successor (StartNext pauses that one itself).
    std::lock_guard<std::recursive_mutex> g(FTerminateLock);
    FPaused = true;
    any = FFFmpegList.RequestPause();
  }
  // The wait runs after the lock is released, so a worker reaching DoTerminate or StartNext is not
  // held up by it.
  if (any) FFFmpegList.WaitQuiet();
}

void TCustomEncoder::Resume() {
  if (!FWorking || !FPaused) return;
  std::lock_guard<std::recursive_mutex> g(FTerminateLock);
  FFFmpegList.Resume();
  FPaused = false;
}

void TCustomEncoder::SetEnd(int64_t AEndAt) {
  std::lock_guard<std::recursive_mutex> g(FTerminateLock);
  FFFmpegList.SetEnd(AEndAt);
}

void TCustomEncoder::Stop(bool AWaitForStop, int64_t AEndAt) {
  {
    std::lock_guard<std::recursive_mutex> g(FTerminateLock);
    // With nothing pending, tasks that end from now on start no successor.
    FPendingTasks = 0;
  }
  if (FWorking) FFFmpegList.Stop(AWaitForStop, AEndAt);
}

// ---------------------------------------------------------------- termination

void TCustomEncoder::SpawnNotifier(const TTerminateInfo &AInfo, bool ACheck) {
  {
    // Counted before the thread starts, so the destructor waits even for a notifier that has not
    // begun to run. Task notifiers (ACheck false) are counted apart so the final one can wait for
    // them.
    std::lock_guard<std::mutex> g(FNotifyLock);
    FLiveNotifiers++;
    if (!ACheck) FTaskNotifiers++;
  }
  // The handler and the main-thread setting are copied now, so later changes to them do not affect
  // this notifier.
  TTerminateEvent handler = OnTerminate;
  const bool trigger = TriggerEventInMainThread;
  std::thread([this, info = AInfo, ACheck, handler, trigger] {
    if (ACheck) {
      std::unique_lock<std::mutex> lk(FNotifyLock);
      // The all-finished notifier waits until every task notifier is done, so the end of the run
      // is reported after each task's end.
      FNotifyChanged.wait(lk, [this] { return FTaskNotifiers == 0; });
    }
    try {
      if (handler) {
        if (trigger)
          MySynchronize([&] { handler(this, info); });
        else
          handler(this, info);
      }
    } catch (...) {
      // An error of the handler ends this notifier only.
    }
    {
      std::lock_guard<std::mutex> g(FNotifyLock);
      if (!ACheck) FTaskNotifiers--;
      FLiveNotifiers--;
    }
    // Wakes a final notifier waiting on the task count and the destructor's wait.
    FNotifyChanged.notify_all();
    NotifySynchronizeWaiters();
  }).detach();
}

void TCustomEncoder::AllFinished() {
  // Marks the run over so ClearTasks may be called even while FWorking is still true.
  FTerminated = true;
  if (!OnTerminate) return;
  // TaskIndex -1 with Finished true marks the end of the whole run.
  FTerminateInfo = TTerminateInfo{-1, true, false, "", ""};
  // A run without threads calls the handler in place; otherwise the event goes through a notifier
  // thread.
  if (!FThreadMode && FWorking)
    OnTerminate(this, FTerminateInfo);
  else
    SpawnNotifier(FTerminateInfo, true);
}

void TCustomEncoder::DoTerminate(TCustomFFmpeg *Sender) {
  // A null Sender reports the end of the whole run. For a task, its state is copied into
  // FTerminateInfo and the event sent; then the end is counted and, in thread mode, a pending task
  // starts. Example: 3 tasks on 2 threads: the first end starts the third, the second gives 2 of
  // 3, the third gives 3 and AllFinished.
  std::lock_guard<std::recursive_mutex> g(FTerminateLock);
  if (!Sender) {
    AllFinished();
    return;
  }
  if (OnTerminate) {
    FTerminateInfo.TaskIndex = GetTaskIndex(Sender);
    FTerminateInfo.Finished = Sender->Finished();
    FTerminateInfo.Exception = Sender->FatalException();
    FTerminateInfo.ExceptionMsg = Sender->FatalMessage();
    FTerminateInfo.InputError = Sender->InputReadError();
    if (!FThreadMode && FWorking)
      OnTerminate(this, FTerminateInfo);
    else
      SpawnNotifier(FTerminateInfo, false);
  }
  // Every end is counted, whether or not a handler is set.
  FCompleteTasks++;
  if (FPendingTasks > 0) {
    if (FThreadMode) StartNext();
  } else if (FCompleteTasks >= FFFmpegList.GetCount()) {
    AllFinished();
  }
}

// ---------------------------------------------------------------- events

void TCustomEncoder::DoProgress(TCustomFFmpeg *Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
  if (!OnProgress) return;
  // One shared FProgressInfo serves every task; the lock, held until the handler returns, keeps
  // another worker from overwriting it during the call.
  std::lock_guard<std::recursive_mutex> g(FProgressLock);
  FProgressInfo.TaskIndex = GetTaskIndex(Sender);
  FProgressInfo.FileIndex = AFileIndex;
  FProgressInfo.FrameNumber = AFrameNumber;
  FProgressInfo.FPS = AFPS;
  FProgressInfo.Quality = AQuality;
  FProgressInfo.BitRate = ABitRate;
  FProgressInfo.CurrentSize = ACurrentSize;
  FProgressInfo.CurrentDuration = ACurrentDuration;
  FProgressInfo.TotalDuration = ATotalDuration;
  if (TriggerEventInMainThread)
    MySynchronize([this] { OnProgress(this, &FProgressInfo); });
  else
    OnProgress(this, &FProgressInfo);
}

void TCustomEncoder::DoPreviewBitmap(TCustomFFmpeg *Sender, TFFBitmap *ABitmap, int AFrameNumber, int64_t APTS) {
  if (!OnPreviewBitmap) return;
  std::lock_guard<std::recursive_mutex> g(FPreviewLock);
  // Same pattern as progress: a shared record filled and passed under FPreviewLock.
  FPreviewInfo = TPreviewInfo{GetTaskIndex(Sender), ABitmap, AFrameNumber, APTS};
  if (TriggerEventInMainThread)
    MySynchronize([this] { OnPreviewBitmap(this, FPreviewInfo); });
  else
    OnPreviewBitmap(this, FPreviewInfo);
}

void TCustomEncoder::DoBeforeFindStreamInfo(TCustomFFmpegOpt *Sender, AVFormatContext *AFormatContext) {
  if (!OnBeforeFindStreamInfo) return;
  std::lock_guard<std::recursive_mutex> g(FFindStreamLock);
  // Kept in fields so the deferred main-thread call reads them while the lock is still held.
  FSender = static_cast<TFFmpeg *>(Sender);
  FAVFormatContext = AFormatContext;
  if (TriggerEventInMainThread)
    MySynchronize([this] { OnBeforeFindStreamInfo(FSender, FAVFormatContext); });
  else
    OnBeforeFindStreamInfo(FSender, FAVFormatContext);
}

void TCustomEncoder::DoVideoHook(const TVideoHookEvent &handler, TCustomFFmpeg *Sender, TFFBitmap *ABitmap,
                                 int AFrameNumber, int64_t APTS, bool &AUpdate, bool &AStopHook) {
  if (!handler) return;
  std::lock_guard<std::recursive_mutex> g(FVideoHookLock);
  // The flags are copied into the record for the handler to change, and the results are copied
  // back after it returns.
  FVideoHookInfo = THookInfo{GetTaskIndex(Sender), ABitmap, AFrameNumber, APTS, AUpdate, AStopHook};
  {
    // The bitmap's canvas lock is recursive, so the handler may lock it again.
    std::lock_guard<TFFBitmap> canvas(*ABitmap);  // released also when the handler raises
    handler(this, &FVideoHookInfo);
  }
  AUpdate = FVideoHookInfo.Update;
  AStopHook = FVideoHookInfo.StopHook;
}

void TCustomEncoder::DoInputVideoHook(TCustomFFmpeg *Sender, TFFBitmap *ABitmap, int AFrameNumber, int64_t APTS,
                                      bool &AUpdate, bool &AStopHook) {
  DoVideoHook(OnVideoInputHook, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoOutputVideoHook(TCustomFFmpeg *Sender, TFFBitmap *ABitmap, int AFrameNumber, int64_t APTS,
                                       bool &AUpdate, bool &AStopHook) {
  DoVideoHook(OnVideoOutputHook, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoFrameHook(const TFrameHookEvent &handler, TCustomFFmpeg *Sender, TFFPicture *APicture,
                                 AVPixelFormat APixFmt, int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
  if (!handler) return;
  std::lock_guard<std::recursive_mutex> g(FFrameHookLock);
  // Frame hooks get the raw picture; unlike video hooks, no bitmap lock is taken.
  FFrameHookInfo = TFrameHookInfo{GetTaskIndex(Sender), AFrameNumber, APicture, APixFmt, AWidth, AHeight, APTS};
  handler(this, &FFrameHookInfo);
}

void TCustomEncoder::DoInputFrameHook(TCustomFFmpeg *Sender, TFFPicture *APicture, AVPixelFormat APixFmt,
                                      int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
  DoFrameHook(OnFrameInputHook, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoOutputFrameHook(TCustomFFmpeg *Sender, TFFPicture *APicture, AVPixelFormat APixFmt,
                                       int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
  DoFrameHook(OnFrameOutputHook, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoAudioHook(TCustomFFmpeg *Sender, int64_t APTS, void *ASample, int ASize, int ASampleRate,
                                 int AChannels, AVSampleFormat ASampleFormat) {
  if (!OnAudioHook) return;
  std::lock_guard<std::recursive_mutex> g(FAudioHookLock);
  // The audio data goes to the handler directly without a shared record, always on the calling
  // thread.
  OnAudioHook(this, GetTaskIndex(Sender), APTS, ASample, ASize, ASampleRate, AChannels, ASampleFormat);
}
