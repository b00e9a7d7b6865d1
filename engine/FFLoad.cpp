// Library loader. See FFLoad.h.
#include "engine/FFLoad.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>

#include "capture/UnicodeProtocol.h"
#include "engine/FFException.h"
#include "engine/FFLog.h"

// ---------------------------------------------------------------- stubs

namespace FF {
// Each FF_FUNC or FF_VAR entry of the symbol list becomes a null pointer in namespace FF, typed
// like the address of the global declaration of the same name; the same list is expanded again
// into CStubs, so the table and the pointers stay in step.
#define FF_FUNC(lib, name) decltype(&::name) name = nullptr;
#define FF_VAR(lib, name) decltype(&::name) name = nullptr;
#include "engine/FFSymbols.h"
#undef FF_FUNC
#undef FF_VAR
}  // namespace FF

namespace {

// One row per symbol: Set and Bound are captureless lambdas that reach the matching FF pointer, so
// the table can bind, clear and inspect any stub without knowing its type.
struct TStub {
  TLibrary Lib;
  const char *Name;
  bool IsVariable;
  void (*Set)(void *);  // stores an address (or nullptr) into the stub
  bool (*Bound)();      // whether the stub holds an address
};

const TStub CStubs[] = {
#define FF_FUNC(lib, name)                                                           \
  {lib, #name, false, [](void *p) { FF::name = reinterpret_cast<decltype(FF::name)>(p); }, \
   [] { return FF::name != nullptr; }},
#define FF_VAR(lib, name)                                                           \
  {lib, #name, true, [](void *p) { FF::name = reinterpret_cast<decltype(FF::name)>(p); }, \
   [] { return FF::name != nullptr; }},
#include "engine/FFSymbols.h"
#undef FF_FUNC
#undef FF_VAR
};

// The binding operation of one library's stub set (AVCodecFixupStubs …): binds the whole set, raising on the first missing one.
void FixupStubs(TLibrary lib, const std::string &libFile, void *handle) {
  // Stubs of other libraries are skipped; a missing symbol makes FixupStub or LoadVariable throw
  // FFmpegException (ASilence is false), leaving the stubs set before it bound, which Load then
  // clears with UnfixStubs.
  for (const TStub &s : CStubs) {
    if (s.Lib != lib) continue;
    void *p = s.IsVariable ? TFFLoader::LoadVariable(libFile, handle, s.Name, false)
                           : TFFLoader::FixupStub(libFile, handle, s.Name, false);
    s.Set(p);
  }
}

// The unbinding operation (AVCodecUnfixStubs …): clears every pointer of the set.
void UnfixStubs(TLibrary lib) {
  for (const TStub &s : CStubs)
    if (s.Lib == lib) s.Set(nullptr);
}

bool FileExists(const std::string &path) {
  struct stat st;
  // Only regular files count, so a directory or a missing entry makes MyLoadLibrary fall back to a
  // plain dlopen by name.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DlErrorText() {
  const char *e = dlerror();
  // dlerror returns null when no error is pending; the fallback keeps the message text non-empty.
  return e ? e : "unknown error";
}

// ---- DT_NEEDED of an ELF file (bounds-checked: a malformed file gives an
// empty list, and dlopen then reports what is wrong with it).

bool ReadAt(int fd, off_t off, void *buf, size_t len) {
  // Loops because pread may return fewer bytes than asked; end of file (n == 0), an error (n < 0)
  // or a negative offset fails the whole read.
  if (off < 0) return false;
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, static_cast<char *>(buf) + done, len - done, off + static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

template <typename Ehdr, typename Shdr, typename Dyn>
std::vector<std::string> NeededOf(int fd, off_t fileSize) {
  std::vector<std::string> out;
  Ehdr eh;
  if (!ReadAt(fd, 0, &eh, sizeof eh)) return out;
  // A section header size that does not match this ELF class, no sections, or more than 4096 of
  // them give an empty list, which also bounds the allocation below.
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096) return out;
  std::vector<Shdr> sh(eh.e_shnum);
  // The section table must start at a positive offset and end within the file.
  if (static_cast<off_t>(eh.e_shoff) <= 0 ||
      static_cast<off_t>(eh.e_shoff + sizeof(Shdr) * eh.e_shnum) > fileSize ||
      !ReadAt(fd, static_cast<off_t>(eh.e_shoff), sh.data(), sizeof(Shdr) * eh.e_shnum))
    return out;
  for (const Shdr &s : sh) {
    // Only the first SHT_DYNAMIC section whose sh_link names an existing section is read, that
    // section being taken as its string table; the break after the inner loop stops the search.
    if (s.sh_type != SHT_DYNAMIC || s.sh_link >= eh.e_shnum) continue;
    const Shdr &str = sh[s.sh_link];
    // Caps of 1 MiB for dynamic entries and 16 MiB for strings limit what a malformed header can
    // make this allocate.
    if (s.sh_size > (1u << 20) || str.sh_size > (16u << 20)) return out;
    if (static_cast<off_t>(s.sh_offset + s.sh_size) > fileSize ||
        static_cast<off_t>(str.sh_offset + str.sh_size) > fileSize)
      return out;
    std::vector<Dyn> dyn(s.sh_size / sizeof(Dyn));
    // One extra zero byte makes every string end inside the buffer, even when the last one lacks
    // its terminator.
    std::vector<char> strtab(str.sh_size + 1, '\0');
    if (!ReadAt(fd, static_cast<off_t>(s.sh_offset), dyn.data(), dyn.size() * sizeof(Dyn)) ||
        !ReadAt(fd, static_cast<off_t>(str.sh_offset), strtab.data(), str.sh_size))
      return out;
    for (const Dyn &d : dyn) {
      if (d.d_tag == DT_NULL) break;
      // A name offset at or past the string table size is dropped; DT_NULL ends the entry list
      // early.
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < str.sh_size) out.emplace_back(&strtab[d.d_un.d_val]);
    }
    break;
  }
  return out;
}

std::vector<std::string> NeededLibraries(const std::string &path) {
  std::vector<std::string> out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st;
  unsigned char ident[EI_NIDENT];
  // Only files starting with the ELF magic are parsed; the class byte picks 64- or 32-bit
  // structures, and any other class gives an empty list.
  if (fstat(fd, &st) == 0 && ReadAt(fd, 0, ident, sizeof ident) && memcmp(ident, ELFMAG, SELFMAG) == 0) {
    if (ident[EI_CLASS] == ELFCLASS64)
      out = NeededOf<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(fd, st.st_size);
    else if (ident[EI_CLASS] == ELFCLASS32)
      out = NeededOf<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(fd, st.st_size);
  }
  close(fd);
  return out;
}

// Opens, depth first, the dependencies of `path` that lie in `folder`, so that
// the dynamic loader finds them (by their soname) when `path` itself is opened.
// The handles are kept in `opened` and closed by the caller once `path` holds
// its own references.
void PreloadFolderDependencies(const std::string &folder, const std::string &path,
                               std::set<std::string> &seen, std::vector<void *> &opened, int depth) {
  // The depth cap of 16 bounds very long chains; `seen` already stops cycles and repeated names.
  if (depth > 16) return;
  for (const std::string &dep : NeededLibraries(path)) {
    // Names containing a slash are paths rather than sonames and are left to the dynamic loader;
    // each soname is visited once across the whole walk.
    if (dep.find('/') != std::string::npos || !seen.insert(dep).second) continue;
    std::string depPath = folder + dep;
    if (!FileExists(depPath)) continue;
    // Recursion comes before dlopen, so for A needing B needing C (all in the folder) C is opened
    // first, then B, and only then A by the caller.
    PreloadFolderDependencies(folder, depPath, seen, opened, depth + 1);
    // A dependency that fails to open is skipped here, leaving any resulting error to the dlopen
    // of the library that needs it.
    if (void *h = dlopen(depPath.c_str(), RTLD_NOW | RTLD_LOCAL)) opened.push_back(h);
  }
}

}  // namespace

// ---------------------------------------------------------------- table

const TLibraryItem CLibraries[CLibraryCount] = {
    {avCodec, "avcodec", false, LIBAVCODEC_VERSION_MAJOR},
    {avDevice, "avdevice", false, LIBAVDEVICE_VERSION_MAJOR},
    {avFilter, "avfilter", false, LIBAVFILTER_VERSION_MAJOR},
    {avFormat, "avformat", false, LIBAVFORMAT_VERSION_MAJOR},
    {avUtil, "avutil", false, LIBAVUTIL_VERSION_MAJOR},
    {swResample, "swresample", false, LIBSWRESAMPLE_VERSION_MAJOR},
    {swScale, "swscale", false, LIBSWSCALE_VERSION_MAJOR},
};

// Allocated and never deleted, so the loader object stays valid during static destruction.
TFFLoader &FFLoader = *new TFFLoader;

// ---------------------------------------------------------------- loader

TFFLoader::TFFLoader() = default;

// A name set by SetLibraryName takes precedence; otherwise it is lib<Name>.so followed by the
// major version, e.g. avutil with version 57 gives libavutil.so.57, and a negative version leaves
// the name unversioned.
std::string TFFLoader::GetLibraryName(TLibrary lib) const {
  FF_ASSERT(lib >= 0 && lib < CLibraryCount);
  if (!FLibraries[lib].Name.empty()) return FLibraries[lib].Name;
  std::string r = std::string("lib") + CLibraries[lib].Name + ".so";
  if (CLibraries[lib].Version >= 0) r += "." + std::to_string(CLibraries[lib].Version);
  return r;
}

void TFFLoader::SetLibraryName(TLibrary lib, const std::string &name) {
  FF_ASSERT(lib >= 0 && lib < CLibraryCount);
  // Unloads first so the next Load opens the new name instead of keeping the old handle.
  Unload(lib);
  FLibraries[lib].Name = name;
}

void *TFFLoader::MyLoadLibrary(const std::string &APath, const std::string &AFile, std::string &AError) {
  void *h = nullptr;
  std::string folder = APath;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // Clears stale dlerror text so DlErrorText reports this attempt only; the second clear at the
  // dlopen below discards errors left by preloading.
  dlerror();
  // Folder-local dependencies are preloaded only when the file exists in the folder; otherwise the
  // bare name goes to dlopen and its normal search order.
  if (!folder.empty() && FileExists(folder + AFile)) {
    std::set<std::string> seen{AFile};
    std::vector<void *> deps;
    PreloadFolderDependencies(folder, folder + AFile, seen, deps, 0);
    dlerror();
    h = dlopen((folder + AFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) AError = DlErrorText();
    // Whether or not the open succeeded, the preload handles are closed newest first; a loaded
    // library holds its own references to them.
    for (auto it = deps.rbegin(); it != deps.rend(); ++it) dlclose(*it);
  } else {
    h = dlopen(AFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) AError = DlErrorText();
  }
  return h;
}

void *TFFLoader::FixupStub(const std::string &ALibFile, void *AHandle, const char *AName, bool ASilence) {
  // Clearing dlerror first ties any failure message to this lookup; with ASilence a missing symbol
  // returns nullptr instead of throwing.
  dlerror();
  void *p = dlsym(AHandle, AName);
  if (!p && !ASilence)
    throw FFmpegException(FFFormat("Load function %s@%s error: %s", AName, ALibFile.c_str(), DlErrorText().c_str()));
  return p;
}

void *TFFLoader::LoadVariable(const std::string &ALibFile, void *AHandle, const char *AName, bool ASilence) {
  dlerror();
  // Same lookup as FixupStub; only the error message differs.
  void *p = dlsym(AHandle, AName);
  if (!p && !ASilence)
    throw FFmpegException(FFFormat("Load variable %s@%s error: %s", AName, ALibFile.c_str(), DlErrorText().c_str()));
  return p;
}

std::vector<std::string> TFFLoader::StubNames(TLibrary lib) {
  std::vector<std::string> r;
  for (const TStub &s : CStubs)
    if (s.Lib == lib) r.emplace_back(s.Name);
  return r;
}

std::vector<std::string> TFFLoader::UnboundStubs(TLibrary lib) {
  std::vector<std::string> r;
  // After a failed or undone binding this lists every stub of the library, since UnfixStubs clears
  // them all.
  for (const TStub &s : CStubs)
    if (s.Lib == lib && !s.Bound()) r.emplace_back(s.Name);
  return r;
}

bool TFFLoader::Load(TLibrary lib) {
  FF_ASSERT(lib >= 0 && lib < CLibraryCount);
  TLibraryStatus &st = FLibraries[lib];
  // Opening and binding are separate steps: a kept handle is not reopened, and a bound library is
  // not bound again.
  if (!st.Handle) {
    std::string name = GetLibraryName(lib);
    std::string folder;
    size_t slash = name.rfind('/');
    // A name with a slash carries its own folder and overrides FLibraryPath; libraries marked
    // SysLib ignore FLibraryPath and are opened by name only.
    if (slash != std::string::npos) {
      folder = name.substr(0, slash + 1);
      name = name.substr(slash + 1);
    } else if (!FLibraryPath.empty() && !CLibraries[lib].SysLib) {
      folder = FLibraryPath;
      if (folder.back() != '/') folder += '/';
    }
    std::string err;
    st.Handle = MyLoadLibrary(folder, name, err);
    if (!st.Handle) {
      FLastErrMsg = FFFormat("Load library %s error: %s", (folder + name).c_str(), err.c_str());
      return false;
    }
  }
  if (!st.Fixuped) {
    try {
      FixupStubs(lib, GetLibraryName(lib), st.Handle);
      st.Fixuped = true;
    } catch (const std::exception &e) {
      FLastErrMsg = e.what();
      UnfixStubs(lib);  // the ones bound before the missing symbol
    }
  }
  // A binding failure also closes the handle, so a library ends up either opened and bound or not
  // open at all; FLastErrMsg keeps the missing symbol's message.
  if (!st.Fixuped) {
    Unload(lib);
    return false;
  }
  // Registrations tied to a library, made at each successful load. FFmpeg 5.1
  // has no lock manager and no filter registration: nothing for avCodec and
  // avFilter.
  // The input devices (lavfi, pulse, v4l2, x11grab) join FFmpeg's format
  // lists only once registered.
  if (lib == avDevice) FF::avdevice_register_all();
  // The log callback is installed only when FInstallLogger is set.
  if (lib == avUtil && FInstallLogger) InstallAVLogCallback();
  if (lib == avFormat) register_unicode_protocol();
  return true;
}

bool TFFLoader::Load(TLibraries libs) {
  FF_ASSERT(!libs.Empty());
  for (int i = 0; i < CLibraryCount; ++i) {
    TLibrary lib = static_cast<TLibrary>(i);
    if (!libs.Contains(lib)) continue;
    // All or nothing: on the first failure every library of the set is unloaded, including ones
    // loaded before this call, and the first error message is kept.
    if (!Load(lib)) {
      std::string msg = FLastErrMsg;
      Unload(libs);
      FLastErrMsg = msg;
      return false;
    }
  }
  return true;
}

bool TFFLoader::Loaded(TLibrary lib) const {
  FF_ASSERT(lib >= 0 && lib < CLibraryCount);
  // Loaded means both opened and bound.
  return FLibraries[lib].Handle && FLibraries[lib].Fixuped;
}

bool TFFLoader::Loaded(TLibraries libs) const {
  FF_ASSERT(!libs.Empty());
  for (int i = 0; i < CLibraryCount; ++i)
    if (libs.Contains(static_cast<TLibrary>(i)) && !Loaded(static_cast<TLibrary>(i))) return false;
  return true;
}

void TFFLoader::Unload(TLibrary lib) {
  FF_ASSERT(lib >= 0 && lib < CLibraryCount);
  TLibraryStatus &st = FLibraries[lib];
  // Stubs are cleared before dlclose, so no FF pointer refers to unmapped code; calling this again
  // does nothing.
  if (st.Fixuped) {
    UnfixStubs(lib);
    st.Fixuped = false;
  }
  if (st.Handle) {
    dlclose(st.Handle);
    st.Handle = nullptr;
  }
}

void TFFLoader::Unload(TLibraries libs) {
  for (int i = 0; i < CLibraryCount; ++i)
    if (libs.Contains(static_cast<TLibrary>(i))) Unload(static_cast<TLibrary>(i));
}

void TFFLoader::CheckLibAV(TLibraries libs) const {
  for (int i = 0; i < CLibraryCount; ++i) {
    TLibrary lib = static_cast<TLibrary>(i);
    // Raises for the first library of the set, in table order, that is not loaded; an empty set
    // passes without raising.
    if (libs.Contains(lib) && !Loaded(lib))
      throw FFmpegException(FFFormat("Library %s not loaded.", CLibraries[lib].Name));
  }
}

void *TFFLoader::Handle(TLibrary lib) const {
  FF_ASSERT(lib >= 0 && lib < CLibraryCount);
  return FLibraries[lib].Handle;
}

std::string TFFLoader::LoadedFileName(TLibrary lib) const {
  void *h = Handle(lib);
  if (!h) return std::string();
  struct link_map *lm = nullptr;
  // The link map gives the path the dynamic loader actually opened, which may differ from the
  // requested name; the result is empty when not loaded or when dlinfo fails.
  if (dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_name) return std::string();
  return lm->l_name;
}
