/*
 * Implements the writebehind protocol. Open creates or truncates the file and a TWriteBehindFile
 * whose own thread runs Run. Write copies each buffer into a queue counted in bytes and returns,
 * blocking only when the bound would be passed, while Run pops chunks and hands each one wholly to
 * write(2). Seek and Close first Drain the queue, so the size and position they see include every
 * queued byte. The first write error is kept and the queue is emptied; every later Write, Drain,
 * Seek or Close then reports it.
 */
#include "engine/WriteBehind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"

namespace {

class TWriteBehindFile {
 public:
  explicit TWriteBehindFile(int fd) : FFd(fd), FWriter([this] { Run(); }) {}
  // Lets the writer finish whatever is still queued, then joins it; the descriptor stays open here
  // and is closed by Close.
  ~TWriteBehindFile() {
    {
      std::lock_guard<std::mutex> l(FLock);
      FEnding = true;
    }
    FChanged.notify_all();
    FWriter.join();
  }

  int Write(const unsigned char *buf, int size) {
    std::unique_lock<std::mutex> l(FLock);
    // FQueued == 0 lets one chunk larger than the bound through when nothing is queued: a 100 MiB
    // write into an empty queue goes in whole instead of waiting forever.
    FChanged.wait(l, [&] { return FError || FQueued == 0 || FQueued + size_t(size) <= WriteBehindQueueBytes; });
    if (FError) return AVERROR(FError);
    FQueue.emplace_back(buf, buf + size);
    FQueued += size_t(size);
    l.unlock();
    FChanged.notify_all();
    return size;
  }

  // Waits until everything queued is written; 0 or the error of a write.
  int Drain() {
    std::unique_lock<std::mutex> l(FLock);
    FChanged.wait(l, [&] { return FError || FQueued == 0; });
    return FError ? AVERROR(FError) : 0;
  }

  int Fd() const { return FFd; }

 private:
  void Run() {
    std::unique_lock<std::mutex> l(FLock);
    for (;;) {
      FChanged.wait(l, [&] { return FEnding || !FQueue.empty(); });
      // Returns only once ending and empty, so chunks queued before the destructor are still
      // written.
      if (FQueue.empty()) return;  // ending, all written
      std::vector<unsigned char> chunk = std::move(FQueue.front());
      FQueue.pop_front();
      l.unlock();
      int error = 0;
      for (size_t done = 0; done < chunk.size();) {
        const ssize_t n = ::write(FFd, chunk.data() + done, chunk.size() - done);
        // An interrupted write is retried; a write of zero bytes counts as EIO so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? errno : EIO;
          break;
        }
        done += size_t(n);
      }
      l.lock();
      // FQueued still counted this chunk while it was being written, so Drain also waits for bytes
      // in flight.
      FQueued -= chunk.size();
      if (error && !FError) {
        FError = error;
        FQueue.clear();  // nothing after a lost piece is of use
        FQueued = 0;
      }
      FChanged.notify_all();
    }
  }

  const int FFd;
  std::mutex FLock;
  std::condition_variable FChanged;  // queue, error or end changed
  std::deque<std::vector<unsigned char>> FQueue;
  size_t FQueued = 0;  // bytes queued or being written
  int FError = 0;      // errno of the first failed write
  bool FEnding = false;
  std::thread FWriter;  // last: started once the rest is ready
};

TWriteBehindFile *FileOf(TURLContext *h) { return static_cast<TWriteBehindFile *>(h->priv_data); }

int Open(TURLContext *h, const char *path, int flags) {
  // Read or read-write opening is refused: the object only queues writes.
  if ((flags & AVIO_FLAG_READ) || !(flags & AVIO_FLAG_WRITE)) return AVERROR(EINVAL);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return AVERROR(errno);
  // Owned through priv_data until Close deletes it.
  h->priv_data = new TWriteBehindFile(fd);
  return 0;
}

int Write(TURLContext *h, const unsigned char *buf, int size) { return FileOf(h)->Write(buf, size); }

int64_t Seek(TURLContext *h, int64_t pos, int whence) {
  TWriteBehindFile *f = FileOf(h);
  // The file's size and position are only right once every queued byte has reached it.
  if (const int r = f->Drain(); r < 0) return r;
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return ::fstat(f->Fd(), &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  }
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
  const off_t r = ::lseek(f->Fd(), off_t(pos), whence);
  return r < 0 ? AVERROR(errno) : int64_t(r);
}

int Close(TURLContext *h) {
  TWriteBehindFile *f = FileOf(h);
  h->priv_data = nullptr;
  if (!f) return 0;
  // The queue is drained and the writer joined (by delete) before the descriptor is closed; an
  // error from close is reported only when draining succeeded.
  int r = f->Drain();
  const int fd = f->Fd();
  delete f;
  if (::close(fd) != 0 && r == 0) r = AVERROR(errno);
  return r;
}

}  // namespace

const TProtocolDef &WriteBehindProtocol() {
  static const TProtocolDef def = [] {
    TProtocolDef d;
    d.name = "writebehind";
    d.url_open = Open;
    d.url_write = Write;
    d.url_seek = Seek;
    d.url_close = Close;
    return d;
  }();
  return def;
}
