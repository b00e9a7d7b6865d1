// Library loader. Each test runs in a process of its own (see CMakeLists.txt):
// what a process has mapped cannot be taken back, and several tests depend on
// which copy of a library gets mapped first.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/FFException.h"
#include "engine/FFLoad.h"

namespace fs = std::filesystem;

namespace {

const TLibrary CAll[] = {avCodec, avDevice, avFilter, avFormat, avUtil, swResample, swScale};

// The paths of every mapped object whose name contains `part`.
std::vector<std::string> MappedObjects(const std::string &part) {
  std::vector<std::string> out;
  std::pair<std::string, std::vector<std::string> *> query(part, &out);
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *data) {
        auto *v = static_cast<std::pair<std::string, std::vector<std::string> *> *>(data);
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find(v->first) != std::string::npos) v->second->push_back(name);
        return 0;
      },
      &query);
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/kestrova-loader-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Builds a shared library that exports every function bound for `lib` except
// `omit`, as dummies, under the library's file name in `folder`.
void MakeFakeLibrary(const fs::path &folder, TLibrary lib, const std::string &omit) {
  fs::path src = folder / "fake.c";
  {
    std::ofstream f(src);
    for (const std::string &name : TFFLoader::StubNames(lib))
      if (name != omit) f << "void " << name << "(void) {}\n";
  }
  fs::path out = folder / FFLoader.GetLibraryName(lib);
  std::string cmd = std::string(KESTROVA_C_COMPILER) + " -shared -fPIC -o '" + out.string() + "' '" + src.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  fs::remove(src);
}

std::string SystemCopyOf(TLibrary lib) {
  void *h = dlopen(FFLoader.GetLibraryName(lib).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(h, nullptr) << "already mapped";
  // The system's copy: where the dynamic loader finds it.
  for (const char *dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/lib/x86_64-linux-gnu"}) {
    fs::path p = fs::path(dir) / FFLoader.GetLibraryName(lib);
    if (fs::exists(p)) return fs::canonical(p).string();
  }
  return std::string();
}

}  // namespace

TEST(Loader, EncoderSetBindsEverySymbolAndNothingIsLinked) {
  // Nothing of FFmpeg is mapped before the loader runs: no library is linked.
  EXPECT_TRUE(MappedObjects("libavutil").empty());
  EXPECT_TRUE(MappedObjects("libavcodec").empty());
  for (TLibrary lib : CAll) EXPECT_FALSE(FFLoader.Loaded(lib));
  EXPECT_EQ(FF::av_malloc, nullptr);

  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
  EXPECT_TRUE(FFLoader.Loaded(CEncoderLibraries));
  size_t total = 0;
  for (TLibrary lib : CAll) {
    EXPECT_TRUE(FFLoader.UnboundStubs(lib).empty()) << FFLoader.GetLibraryName(lib);
    total += TFFLoader::StubNames(lib).size();
    EXPECT_NE(FFLoader.LoadedFileName(lib).find(FFLoader.GetLibraryName(lib)), std::string::npos);
  }
  EXPECT_GT(total, 300u);
  EXPECT_EQ(FFLoader.GetLibraryName(avCodec), "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_EQ(FFLoader.GetLibraryName(avUtil), "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));

  // The bound functions are the library's.
  EXPECT_EQ(FF::avutil_version() >> 16, unsigned(LIBAVUTIL_VERSION_MAJOR));
  EXPECT_EQ(FF::avcodec_version() >> 16, unsigned(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_NE(FF::avcodec_find_encoder_by_name("mpeg4"), nullptr);

  FFLoader.Unload(CEncoderLibraries);
  EXPECT_FALSE(FFLoader.Loaded(CEncoderLibraries));
  for (TLibrary lib : CAll) EXPECT_EQ(FFLoader.UnboundStubs(lib).size(), TFFLoader::StubNames(lib).size());
  // And again, as a second recording would.
  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
}

TEST(Loader, MissingSymbolFailsTheSetAndUnloadsWhatWasLoaded) {
  TempDir dir;
  std::vector<std::string> names = TFFLoader::StubNames(swScale);
  ASSERT_FALSE(names.empty());
  const std::string missing = names.back();
  MakeFakeLibrary(dir.path, swScale, missing);
  FFLoader.SetLibraryPath(dir.path.string());

  EXPECT_FALSE(FFLoader.Load(CEncoderLibraries));
  const std::string file = FFLoader.GetLibraryName(swScale);
  const std::string expected = "Load function " + missing + "@" + file + " error: ";
  EXPECT_EQ(FFLoader.LastErrMsg().substr(0, expected.size()), expected) << FFLoader.LastErrMsg();
  // dlerror()'s text names the file and the symbol.
  EXPECT_NE(FFLoader.LastErrMsg().find((dir.path / file).string()), std::string::npos) << FFLoader.LastErrMsg();
  EXPECT_NE(FFLoader.LastErrMsg().find("undefined symbol: " + missing), std::string::npos);

  // Everything loaded before swscale is unloaded again, stubs cleared.
  for (TLibrary lib : CAll) {
    EXPECT_FALSE(FFLoader.Loaded(lib)) << FFLoader.GetLibraryName(lib);
    EXPECT_EQ(FFLoader.Handle(lib), nullptr);
    EXPECT_EQ(FFLoader.UnboundStubs(lib).size(), TFFLoader::StubNames(lib).size());
  }
  EXPECT_FALSE(FFLoader.Loaded(CEncoderLibraries));
}

TEST(Loader, LibrariesMissingFromTheFolderComeFromTheSystem) {
  TempDir dir;
  MakeFakeLibrary(dir.path, swScale, "");  // complete: every symbol present
  FFLoader.SetLibraryPath(dir.path.string());
  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
  EXPECT_EQ(FFLoader.LoadedFileName(swScale), (dir.path / FFLoader.GetLibraryName(swScale)).string());
  for (TLibrary lib : {avCodec, avFormat, avUtil}) {
    std::string f = FFLoader.LoadedFileName(lib);
    EXPECT_EQ(f.find(dir.path.string()), std::string::npos) << f;
    EXPECT_NE(f.find(FFLoader.GetLibraryName(lib)), std::string::npos) << f;
  }
}

TEST(Loader, DependenciesComeFromTheLibraryFolder) {
  // avcodec, avutil and swresample copied into the folder: loading avcodec
  // from there maps the folder's avutil, not the system's.
  TempDir dir;
  for (TLibrary lib : {avCodec, avUtil, swResample}) {
    std::string sys = SystemCopyOf(lib);
    ASSERT_FALSE(sys.empty());
    fs::copy_file(sys, dir.path / FFLoader.GetLibraryName(lib));
  }
  FFLoader.SetLibraryPath(dir.path.string() + "/");
  ASSERT_TRUE(FFLoader.Load(avCodec)) << FFLoader.LastErrMsg();
  EXPECT_EQ(FFLoader.LoadedFileName(avCodec), (dir.path / FFLoader.GetLibraryName(avCodec)).string());
  std::vector<std::string> avutil = MappedObjects(FFLoader.GetLibraryName(avUtil));
  ASSERT_EQ(avutil.size(), 1u);
  EXPECT_EQ(avutil[0], (dir.path / FFLoader.GetLibraryName(avUtil)).string());
  // avutil itself then binds to that same copy.
  ASSERT_TRUE(FFLoader.Load(avUtil)) << FFLoader.LastErrMsg();
  EXPECT_EQ(FFLoader.LoadedFileName(avUtil), avutil[0]);
}

TEST(Loader, UnloadableLibraryFailsTheSetWithItsMessage) {
  TempDir dir;
  FFLoader.SetLibraryPath(dir.path.string());
  FFLoader.SetLibraryName(avFilter, "libavfilter-missing.so.8");
  EXPECT_FALSE(FFLoader.Load(CEncoderLibraries));
  const std::string prefix = "Load library " + (dir.path / "libavfilter-missing.so.8").string() + " error: ";
  EXPECT_EQ(FFLoader.LastErrMsg().substr(0, prefix.size()), prefix) << FFLoader.LastErrMsg();
  EXPECT_NE(FFLoader.LastErrMsg().find("cannot open shared object file"), std::string::npos);
  for (TLibrary lib : CAll) EXPECT_FALSE(FFLoader.Loaded(lib));
  EXPECT_THROW(FFLoader.CheckLibAV(CEncoderLibraries), FFmpegException);
  try {
    FFLoader.CheckLibAV({avFormat, avUtil});
  } catch (const FFmpegException &e) {
    EXPECT_STREQ(e.what(), "Library avformat not loaded.");
  }

  // A name with a folder part is taken exactly; an empty name restores the table's.
  FFLoader.SetLibraryName(avFilter, "");
  EXPECT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
  EXPECT_NO_THROW(FFLoader.CheckLibAV(CEncoderLibraries));
  std::string sysUtil = FFLoader.LoadedFileName(avUtil);
  FFLoader.SetLibraryName(avUtil, sysUtil);
  EXPECT_FALSE(FFLoader.Loaded(avUtil));  // SetLibraryName unloads
  EXPECT_TRUE(FFLoader.Load(avUtil));
  EXPECT_EQ(FFLoader.LoadedFileName(avUtil), sysUtil);
}

TEST(Loader, BadInputGivesMessagesNotCrashes) {
  TempDir dir;
  // Not a library at all, and an empty file.
  std::ofstream(dir.path / FFLoader.GetLibraryName(avUtil)) << "this is not an ELF file\n";
  std::ofstream(dir.path / FFLoader.GetLibraryName(avCodec));
  FFLoader.SetLibraryPath(dir.path.string());
  EXPECT_FALSE(FFLoader.Load(avUtil));
  EXPECT_NE(FFLoader.LastErrMsg().find("Load library " + (dir.path / FFLoader.GetLibraryName(avUtil)).string()),
            std::string::npos)
      << FFLoader.LastErrMsg();
  EXPECT_FALSE(FFLoader.Load(avCodec));
  EXPECT_NE(FFLoader.LastErrMsg().find("Load library "), std::string::npos);
  // A library folder that does not exist: every library from the system.
  FFLoader.SetLibraryPath("/nonexistent/folder");
  EXPECT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
  // An empty set is a programming error.
  EXPECT_THROW(FFLoader.Load(TLibraries{}), EAssertionFailed);
  EXPECT_THROW(FFLoader.Loaded(TLibraries{}), EAssertionFailed);
  // Variables and functions that a library lacks.
  void *h = FFLoader.Handle(avUtil);
  EXPECT_EQ(TFFLoader::FixupStub("libx.so", h, "no_such_function", true), nullptr);
  try {
    TFFLoader::LoadVariable("libx.so", h, "no_such_variable", false);
    ADD_FAILURE();
  } catch (const FFmpegException &e) {
    EXPECT_EQ(std::string(e.what()).rfind("Load variable no_such_variable@libx.so error: ", 0), 0u) << e.what();
  }
}
