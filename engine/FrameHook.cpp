/*
 * Loads frame-hook modules with dlopen and resolves their Configure, Process and Release entry
 * points into entries of a hook list; frame_hook_process calls each entry's Process for a picture
 * and frame_hook_release finishes and empties the list. Module handles are cached by path under a
 * mutex, so a module added twice is opened once but configured twice. A global preview-window
 * factory serves TPreviewer, which creates and paints its window inside MySynchronize. Codec lists
 * guarded by GCodecLock collect contexts that EnsureCloseCodecs takes out and closes.
 */
#include "engine/FrameHook.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/MySynchronize.h"

std::recursive_mutex GHookLock;
std::mutex GCodecLock;

namespace {

// Modules already loaded, by path (never unloaded: a module's code may still be
// referenced by a released entry's caller until the program ends).
std::mutex GHookDLLsLock;
// Allocated and never deleted, so the map is still usable during static destruction.
std::map<std::string, void *> &GHookDLLs() {
  static auto *m = new std::map<std::string, void *>;
  return *m;
}

TPreviewWindowFactory &PreviewFactory() {
  static auto *f = new TPreviewWindowFactory;
  return *f;
}
std::mutex GPreviewFactoryLock;

void HookLog(TLogLevel level, const std::string &msg) { RURudaze()->Log(nullptr, level, msg); }

// Makes the module's folder the current folder and puts it in front of PATH
// for the duration of the load, so the module finds files beside it.
class TFolderScope {
 public:
  // A path without a slash leaves folder and PATH alone. If the folder already appears anywhere in
  // PATH, even inside a longer entry, it is not prepended; the destructor restores only the
  // current folder.
  explicit TFolderScope(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) {
      FOld = buf;
      // FChanged is set only when chdir succeeds, so the destructor never changes folder after a
      // failed switch.
      FChanged = chdir(folder.c_str()) == 0;
    }
    const char *p = getenv("PATH");
    const std::string cur = p ? p : "";
    if (cur.find(folder) == std::string::npos) setenv("PATH", (folder + ":" + cur).c_str(), 1);
  }
  ~TFolderScope() {
    if (FChanged && chdir(FOld.c_str()) != 0) HookLog(llWarning, "Cannot restore the current folder " + FOld);
  }

 private:
  std::string FOld;
  bool FChanged = false;
};

}  // namespace

// If the text holds any '|', only '|' separates and blanks stay inside words; otherwise spaces and
// tabs separate. Empty words are dropped and at most 255 are kept: "a.so x|y z" gives "a.so x" and
// "y z".
std::vector<std::string> SplitHookArgs(const std::string &arg) {
  std::vector<std::string> words;
  const bool bar = arg.find('|') != std::string::npos;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty() && words.size() < 255) words.push_back(cur);
    cur.clear();
  };
  for (char c : arg) {
    if (bar ? c == '|' : (c == ' ' || c == '\t'))
      flush();
    else
      cur.push_back(c);
  }
  flush();
  return words;
}

// Returns 0 on success, -1 when the module cannot be loaded, -2 for empty argv or missing entry
// points, and -22 when Configure fails; argv[0] is the module path and is passed to Configure too.
int frame_hook_add(TFrameHookList &list, const std::vector<std::string> &argv) {
  if (argv.empty()) return -2;
  const std::string &path = argv[0];
  // The scope lasts until return, so Configure also runs in the module's folder.
  TFolderScope scope(path);

  void *handle = nullptr;
  {
    std::lock_guard<std::mutex> g(GHookDLLsLock);
    auto it = GHookDLLs().find(path);
    if (it != GHookDLLs().end()) {
      handle = it->second;
    } else {
      // RTLD_NOW resolves every symbol here, so unresolved imports fail the load instead of a
      // later call.
      handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char *e = dlerror();
        HookLog(llError, e ? e : ("Cannot load " + path));
        return -1;
      }
      GHookDLLs()[path] = handle;
    }
  }

  TFrameHookEntry fhe;
  fhe.Configure = reinterpret_cast<TFrameHookConfigureFn>(dlsym(handle, "Configure"));
  fhe.Process = reinterpret_cast<TFrameHookProcessFn>(dlsym(handle, "Process"));
  fhe.Release = reinterpret_cast<TFrameHookReleaseFn>(dlsym(handle, "Release"));
  if (!fhe.Process) {
    HookLog(llError, FFFormat("Failed to find Process entrypoint in %s\n", path.c_str()));
    return -2;
  }
  // Configure may be missing only when no arguments follow the path.
  if (!fhe.Configure && argv.size() > 1) {
    HookLog(llError, FFFormat("Failed to find Configure entrypoint in %s\n", path.c_str()));
    return -2;
  }
  if (fhe.Configure) {
    // Configure takes mutable char pointers, so it gets copies, terminated by a null pointer like
    // main's argv.
    std::vector<std::string> copy = argv;
    std::vector<char *> args;
    for (std::string &s : copy) args.push_back(s.data());
    args.push_back(nullptr);
    if (fhe.Configure(&fhe.ctx, static_cast<int>(copy.size()), args.data()) != 0) {
      HookLog(llError, FFFormat("Failed to Configure %s\n", path.c_str()));
      return -22;
    }
  }
  list.push_back(fhe);
  return 0;
}

void frame_hook_process(TFrameHookList &list, TFFPicture *picture, AVPixelFormat pix_fmt, int width, int height,
                        int64_t pts) {
  // Every entry has Process, as frame_hook_add rejects modules without it; return values are
  // ignored.
  for (TFrameHookEntry &e : list) e.Process(e.ctx, picture, static_cast<int>(pix_fmt), width, height, pts);
}

void frame_hook_release(TFrameHookList &list) {
  for (TFrameHookEntry &e : list)
    if (e.Release) e.Release(e.ctx);
  list.clear();
}

// ---------------------------------------------------------------- preview

void SetPreviewWindowFactory(TPreviewWindowFactory AFactory) {
  // Windows created earlier keep running; only later creations use the new factory.
  std::lock_guard<std::mutex> g(GPreviewFactoryLock);
  PreviewFactory() = std::move(AFactory);
}

TPreviewer::~TPreviewer() {
  if (FForm) {
    // Released from the unique_ptr so the window is deleted inside MySynchronize rather than here.
    TPreviewWindow *w = FForm.release();
    MySynchronize([w] { delete w; });
  }
}

// Returns false once the window is closed or cannot be created, and from then on paints nothing.
// The window is made lazily from a copy of the factory, so the factory runs without the lock held.
bool TPreviewer::PaintFrame(TFFBitmap &ABitmap, int AFrameNumber, int64_t APTS) {
  if (FClosed) return false;
  FBitmap = &ABitmap;
  FFrameNumber = AFrameNumber;
  FPTS = APTS;
  MySynchronize([this] {
    if (!FForm) {
      TPreviewWindowFactory f;
      {
        std::lock_guard<std::mutex> g(GPreviewFactoryLock);
        f = PreviewFactory();
      }
      if (f) FForm = f();
      if (!FForm) {
        FClosed = true;
        return;
      }
    }
    if (FForm->Closed()) {
      FClosed = true;
      return;
    }
    FForm->ShowFrame(*FBitmap, DurationToStr(FPTS));
  });
  return !FClosed;
}

void ResetPostHostContext(TPostHookContext &ctx) {
  // Resetting the previewer runs its destructor, which disposes of the window.
  ctx.Previewer.reset();
  ctx.preview_last_time = 0;
  ctx.preview_cur_time = 0;
}

// ---------------------------------------------------------------- codec lists

void AddCodecList(TCodecList &list, AVCodecContext *ctx) {
  std::lock_guard<std::mutex> g(GCodecLock);
  list.Items.push_front(ctx);
}

void RemoveCodecList(TCodecList &list, AVCodecContext *ctx) {
  std::lock_guard<std::mutex> g(GCodecLock);
  list.Items.remove(ctx);
}

// The list is swapped out under the lock and closed outside it, so it ends empty and contexts
// added meanwhile are left for a later call. Contexts are only closed, not freed; encoders first
// lose stats_in.
void EnsureCloseCodecs(TCodecList &list, bool AEncoders) {
  std::list<AVCodecContext *> items;
  {
    std::lock_guard<std::mutex> g(GCodecLock);
    items.swap(list.Items);
  }
  for (AVCodecContext *c : items) {
    if (AEncoders) FF::av_freep(&c->stats_in);
    FF::avcodec_close(c);
  }
}
