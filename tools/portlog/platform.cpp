/*
 * Gives the tool one set of calls for files, descriptors, ports, sockets and hashing, written once
 * for Windows and once for POSIX; write_all is shared and loops over the write_some of the half
 * that is built. File calls report failure through errno, into which the Windows half translates
 * system codes, while the openers of ports and connections fill an error text. What they open is
 * handed over as a Source that closes it when destroyed. A stop signal just sets g_stop_signal,
 * which the run has to poll. init_stdio belongs before any file is opened, since it fills closed
 * standard descriptors.
 */
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <io.h>
#include <windows.h>
//
#include <bcrypt.h>
#else
#include <netdb.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace portlog::cli {

namespace {
// A signal handler may write this type in one piece; volatile makes each look at it a fresh read.
volatile std::sig_atomic_t g_stop_signal = 0;
}  // namespace

int stop_signal() {
  return g_stop_signal;
}

#ifdef _WIN32

namespace {

// The errno closest to a Windows error code.
int errno_of(DWORD code) {
  // Codes without a case become EIO, which write_some takes as a sign that no closer errno is
  // known.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

// Socket errors by their usual names; Windows has no strerror for them.
std::string socket_error_text(int code) {
  // A code without a case keeps its number: 10050 gives "socket error 10050".
  switch (code) {
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Software caused connection abort";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    default:
      return "socket error " + std::to_string(code);
  }
}

// Reads a serial port handle and owns it. A zero count means a timeout here, so read does not
// return 0 and the input ends with an error alone; `n` must be above 0, or the loop would not end.
class HandleSource : public Source {
 public:
  explicit HandleSource(HANDLE h) : h_(h) {}
  ~HandleSource() override { CloseHandle(h_); }
  int64_t read(uint8_t* data, size_t n, std::string& error) override {
    // The port's timeouts end a read after a while without bytes: wait on.
    for (;;) {
      DWORD got = 0;
      // ReadFile takes a 32-bit count: without the cap of 1 GiB, an `n` of 4 GiB would wrap to 0.
      if (!ReadFile(h_, data, DWORD(n > 1u << 30 ? 1u << 30 : n), &got, nullptr)) {
        error = std::strerror(errno_of(GetLastError()));
        return -1;
      }
      if (got > 0) return int64_t(got);
    }
  }

 private:
  HANDLE h_;
};

// Owns a connected socket. The 0 that recv gives once the peer has closed passes through as the
// end of input, and its -1 as the error value; the reason comes from WSAGetLastError, as Winsock
// does not report through errno.
class SocketSource : public Source {
 public:
  explicit SocketSource(SOCKET s) : s_(s) {}
  ~SocketSource() override { closesocket(s_); }
  int64_t read(uint8_t* data, size_t n, std::string& error) override {
    const int got = recv(s_, reinterpret_cast<char*>(data), int(n > 1u << 30 ? 1u << 30 : n), 0);
    if (got < 0) error = socket_error_text(WSAGetLastError());
    return got;
  }

 private:
  SOCKET s_;
};

}  // namespace

namespace {
// Windows runs this on a thread of its own. Returning TRUE marks the event as handled and so keeps
// the default handler from ending the process.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      g_stop_signal = 2;
      return TRUE;
    case CTRL_BREAK_EVENT:
      g_stop_signal = 21;
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The process ends when this returns: wait for the run to end it,
      // with the summary written and the files closed.
      g_stop_signal = 1;
      // This has no end, so the return below is not reached. Windows still ends the process itself
      // when closing takes longer than it allows.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}
}  // namespace

void catch_stop_signals() {
  // Cleared before the handler is installed: the other way round, an event arriving between the
  // two steps would be lost.
  g_stop_signal = 0;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void init_stdio() {
  // In text mode the C library would write each \n as \r\n and take a 0x1A byte in the input for
  // its end, which would corrupt binary data.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool is_terminal(int fd) {
  return _isatty(fd) != 0;
}

void enable_colors(int fd) {
  const HANDLE h = HANDLE(_get_osfhandle(fd));
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, which are then left alone; the console's other mode
  // bits are kept.
  if (GetConsoleMode(h, &mode)) SetConsoleMode(h, mode | 0x0004);  // virtual terminal
}

namespace {
// The file's identifier on its volume. The volume is left out: a handle
// inherited as standard input does not always tell it (Wine gives 0), and
// two files on two volumes with one identifier are only refused as the same.
bool handle_id(HANDLE h, FileId& id) {
  FILE_ID_INFO info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info))
    return false;
  uint64_t halves[2];
  std::memcpy(halves, info.FileId.Identifier, sizeof halves);
  id.device = 0;
  // The 128-bit identifier is folded into 64 bits: halves of 0x2A and 0 give 0x2A.
  id.inode = halves[0] ^ halves[1];
  return true;
}
}  // namespace

bool file_id(int fd, FileId& id) {
  return handle_id(HANDLE(_get_osfhandle(fd)), id);
}

bool path_id(const std::string& path, FileId& id) {
  // An access of 0 is enough to ask for the identity and needs no right to read the contents. The
  // sharing flags avoid getting in the way of other users of the file, and the backup flag lets a
  // directory be opened too.
  const HANDLE h =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool known = handle_id(h, id);
  CloseHandle(h);
  return known;
}

bool regular_file_size(int fd, uint64_t& size) {
  struct _stat64 st;
  // `size` is left untouched unless the descriptor is a regular file.
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  size = uint64_t(st.st_size);
  return true;
}

bool path_kind(const std::string& path, PathKind& kind) {
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    kind = PathKind::kMissing;
    return true;
  }
  kind = (st.st_mode & _S_IFMT) == _S_IFREG ? PathKind::kRegular : PathKind::kOther;
  return true;
}

std::string resolved_path(const std::string& path) {
  // Asks the system for the final name of the opened file, so a path that is no link may change as
  // well, for example from relative to absolute. On a failure the path comes back as given.
  const HANDLE h =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  char final[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleA(h, final, sizeof final, 0);
  CloseHandle(h);
  // When the buffer is too small, the result is the size needed rather than a length, so it must
  // not be used to build the string.
  if (n == 0 || n >= sizeof final) return path;
  std::string out(final, n);
  // The longer prefix is tested first, because the shorter one matches it too.
  // `\\?\UNC\host\share\f` loses 8 characters and becomes `\\host\share\f`; `\\?\C:\logs\f` loses
  // 4 and becomes `C:\logs\f`.
  if (out.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + out.substr(8);
  if (out.rfind("\\\\?\\", 0) == 0) return out.substr(4);
  return out;
}

int open_reading(const std::string& path) {
  return _open(path.c_str(), _O_RDONLY | _O_BINARY);
}

bool file_meta(const std::string& path, FileMeta& meta) {
  const HANDLE h =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  // Read before CloseHandle, which could replace the last error. When the open failed, the query
  // was skipped, so the code is still that of the open.
  if (!known) errno = errno_of(GetLastError());
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  // Just the link count is filled in; mode, owner and group keep what the caller had in them.
  if (known) meta.links = info.nNumberOfLinks;
  return known;
}

int create_new_file(const std::string& path, const FileMeta&) {
  // _O_EXCL makes the check and the creation one step: a file that exists is refused instead of
  // opened.
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

void adopt_meta(int, const FileMeta&) {}

int create_or_truncate(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// The callback goes unused, as no wait for a reader takes place here.
int open_existing_writing(const std::string& path, const std::function<void()>&) {
  return _open(path.c_str(), _O_WRONLY | _O_BINARY);
}

bool truncate_descriptor(int fd, uint64_t size) {
  // The error comes back as a value and is put in errno, where callers look for it.
  const errno_t code = _chsize_s(fd, int64_t(size));
  if (code != 0) errno = code;
  return code == 0;
}

bool close_descriptor(int fd) {
  return _close(fd) == 0;
}

bool rewind_descriptor(int fd) {
  return _lseeki64(fd, 0, SEEK_SET) == 0;
}

namespace {
// One write of up to `n` bytes: the count written, or -1 with errno set.
int64_t write_some(int fd, const char* p, size_t n) {
  // A write that fails part way tells nothing of what it wrote: pieces of
  // 64 KiB at most keep that little.
  SetLastError(0);
  // The last error was cleared just above, so a code found after a failure belongs to this write
  // and not to an earlier call.
  const int w = _write(fd, p, unsigned(n > 1u << 16 ? 1u << 16 : n));
  if (w >= 0 || errno != EINVAL) return w;
  // The C library may say EINVAL for the system's error (so Wine's does):
  // for a full disk with that error kept, for a pipe without reader with none.
  const DWORD code = GetLastError();
  // A kept ERROR_DISK_FULL turns into ENOSPC. With no code, or one that maps to EIO, a pipe gets
  // EPIPE and anything else keeps EINVAL.
  if (code != 0 && errno_of(code) != EIO)
    errno = errno_of(code);
  else if (GetFileType(HANDLE(_get_osfhandle(fd))) == FILE_TYPE_PIPE)
    errno = EPIPE;
  return w;
}
}  // namespace

bool replace_file(const std::string& from, const std::string& to) {
  // A replacement keeps the replaced file's attributes and security; a
  // target that does not exist (or refuses) is moved onto.
  if (ReplaceFileA(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                   nullptr) ||
      MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  // Both attempts have failed by now, and the code is that of the move, the later one.
  errno = errno_of(GetLastError());
  return false;
}

bool remove_file(const std::string& path) {
  return _unlink(path.c_str()) == 0;
}

// Call this right after the failed write: _doserrno is not passed in, and another library call may
// overwrite it. EINVAL alone is not enough, since it also stands for plain misuse.
bool is_broken_pipe(int error) {
  // The C library reports a pipe without reader as EPIPE, or as EINVAL with
  // the system's error kept in _doserrno.
  const unsigned long code = _doserrno;
  return error == EPIPE ||
         (error == EINVAL &&
          (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED));
}

namespace {
// Reads through the C library and closes the descriptor unless it is 0. A result of 0 need not be
// final: on a file that grows, a later call can return the bytes added since.
class DescriptorSource : public Source {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}
  ~DescriptorSource() override {
    if (fd_ != 0) _close(fd_);
  }
  int64_t read(uint8_t* data, size_t n, std::string& error) override {
    // The cap of 1 GiB also keeps the count within the int that _read returns.
    const int got = _read(fd_, data, unsigned(n > 1u << 30 ? 1u << 30 : n));
    // The C library keeps an end-of-file mark that would end every later
    // read of a file that grows; a seek clears it.
    if (got == 0) _lseeki64(fd_, 0, SEEK_CUR);
    if (got < 0) {
      // A pipe whose writer has gone ends the input.
      if (errno == EPIPE) return 0;
      error = std::strerror(errno);
    }
    return got;
  }

 private:
  int fd_;
};
}  // namespace

std::unique_ptr<Source> descriptor_source(int fd) {
  return std::make_unique<DescriptorSource>(fd);
}

// Accepts COM in either case followed by digits alone, with or without the device prefix.
// `\\.\COM12` is cut to COM12 and passes; COM is too short, and COM1.txt fails at the dot.
bool is_serial_port_name(const std::string& name) {
  const std::string n = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
  if (n.size() < 4 || (n[0] != 'C' && n[0] != 'c') || (n[1] != 'O' && n[1] != 'o') ||
      (n[2] != 'M' && n[2] != 'm'))
    return false;
  for (size_t i = 3; i < n.size(); ++i)
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

bool baud_rate_supported(uint32_t baud) {
  return baud > 0;
}

std::unique_ptr<Source> open_serial(const std::string& device, uint32_t baud, std::string& error) {
  // COM10 and above open only with the device prefix, so a bare COM12 becomes `\\.\COM12`; a name
  // that starts with two backslashes is taken as it is.
  const std::string name = device.rfind("\\\\", 0) == 0 ? device : "\\\\.\\" + device;
  // A port cannot be shared, hence the 0 for the share mode: the open fails while another program
  // holds it.
  const HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = std::strerror(errno_of(GetLastError()));
    return nullptr;
  }
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  COMMTIMEOUTS timeouts;
  std::memset(&timeouts, 0, sizeof timeouts);
  // A read returns as soon as bytes are there, or after 100 ms without.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 100;
  // The present settings are read first, so that fields not set below keep the driver's values.
  bool ok = GetCommState(h, &dcb);
  if (ok) {
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    // No handshake line may hold back or discard data, so a cable without those wires works.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    // With software flow control on, the bytes 0x11 and 0x13 could be taken for control
    // characters; here they are data. fNull off likewise keeps zero bytes.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    // If this were on, a line error would stop all reads until it was cleared.
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ok = SetCommState(h, &dcb) && SetCommTimeouts(h, &timeouts);
  }
  if (!ok) {
    // The text is made before CloseHandle, which could change the last error.
    error = "cannot set up the port: " + std::string(std::strerror(errno_of(GetLastError())));
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<HandleSource>(h);
}

std::unique_ptr<Source> open_tcp(const std::string& host, const std::string& port,
                                 std::string& error) {
  // Winsock must be started before getaddrinfo. The static runs this once, at the first call, and
  // later calls reuse the result, even a failed one.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) {
    error = "the socket library did not start";
    return nullptr;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // Both IPv4 and IPv6 addresses are asked for; the stream type keeps an address from being listed
  // once per protocol.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A port name that cannot be resolved ends here too, with the same text.
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    error = "unknown host";
    return nullptr;
  }
  int last = 0;
  // Addresses are tried in the resolver's order until one connects. If all fail, the last one's
  // error is told: refused, then unreachable, gives "Network is unreachable".
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      last = WSAGetLastError();
      continue;
    }
    if (connect(s, a->ai_addr, int(a->ai_addrlen)) == 0) {
      freeaddrinfo(found);
      return std::make_unique<SocketSource>(s);
    }
    // Saved before closesocket, which may overwrite it.
    last = WSAGetLastError();
    closesocket(s);
  }
  freeaddrinfo(found);
  error = socket_error_text(last);
  return nullptr;
}

bool sha256(const void* data, size_t n, uint8_t (&digest)[32]) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Each step runs only if the one before succeeded. The handles start as null, so the cleanup
  // below can tell which of them exist.
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
            BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB; an empty input skips the loop and still gets
  // its digest.
  while (ok && n > 0) {  // the length is 32 bits a call
    const ULONG piece = ULONG(n > 1u << 30 ? 1u << 30 : n);
    ok = BCryptHashData(hash, const_cast<PUCHAR>(p), piece, 0) == 0;
    p += piece;
    n -= piece;
  }
  ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  // The hash goes before the provider it was created from.
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

#else  // POSIX

namespace {

// Serves files, pipes, serial ports and sockets alike, as read and close work on all of them.
class DescriptorSource : public Source {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}
  ~DescriptorSource() override {
    // Once init_stdio has filled a closed descriptor 0, no file or socket opened later can get
    // that number and be left open here.
    if (fd_ != 0) ::close(fd_);
  }
  int64_t read(uint8_t* data, size_t n, std::string& error) override {
    for (;;) {
      const ssize_t got = ::read(fd_, data, n > SSIZE_MAX ? SSIZE_MAX : n);
      if (got >= 0) return int64_t(got);
      // An interrupted wait is not an error. It also means that a stop signal does not end this
      // call; the flag can be looked at once it returns.
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return -1;
    }
  }

 private:
  int fd_;
};

// Finds exact matches only. B0 can stand for "not found" because the table has no row for it:
// 115200 gives B115200, 115201 gives B0.
speed_t speed_of(uint32_t baud) {
  struct Speed {
    uint32_t baud;
    speed_t speed;
  };
  static const Speed kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) return s.speed;
  return B0;
}

}  // namespace

namespace {
// Storing the number is all it does, since little else is allowed inside a signal handler.
extern "C" void on_stop_signal(int signal) {
  g_stop_signal = signal;
}
}  // namespace

void catch_stop_signals() {
  // Cleared before the handlers are in place, so that a signal arriving during the setup is kept.
  g_stop_signal = 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;  // reads and connects go on: the run looks at the flag
  sigemptyset(&action.sa_mask);
  // The handlers stay installed, so a second Ctrl-C does not end the process either.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void init_stdio() {
  signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    // Going upwards, open normally returns the lowest free number, which is `fd` itself: with 1
    // closed it gives 1, and nothing is left to do. The dup2 covers any other number.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

bool is_serial_port_name(const std::string&) {
  return false;  // a terminal device is told once it is open
}

bool is_terminal(int fd) {
  return isatty(fd) != 0;
}

void enable_colors(int) {}

namespace {
// Inode numbers are unique only within one device, so both are needed.
void id_of(const struct stat& st, FileId& id) {
  id.device = uint64_t(st.st_dev);
  id.inode = uint64_t(st.st_ino);
}
}  // namespace

bool file_id(int fd, FileId& id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  id_of(st, id);
  return true;
}

bool path_id(const std::string& path, FileId& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id_of(st, id);
  return true;
}

bool regular_file_size(int fd, uint64_t& size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = uint64_t(st.st_size);
  return true;
}

bool path_kind(const std::string& path, PathKind& kind) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // A missing directory on the way gives ENOENT too, so kMissing does not promise that a file
    // can be created there.
    if (errno != ENOENT) return false;
    // A symbolic link that leads nowhere is not a place to write a file.
    struct stat link;
    if (lstat(path.c_str(), &link) == 0) return false;
    kind = PathKind::kMissing;
    return true;
  }
  kind = S_ISREG(st.st_mode) ? PathKind::kRegular : PathKind::kOther;
  return true;
}

std::string resolved_path(const std::string& path) {
  struct stat st;
  // Just a link in the last place of the path is resolved; links among its directories leave it as
  // it is. A link that leads nowhere makes realpath fail, and the path is returned unchanged.
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out = real;
  std::free(real);
  return out;
}

int open_reading(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool file_meta(const std::string& path, FileMeta& meta) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // Drops the file type and keeps the set-ID and sticky bits: 0100644 becomes 0644.
  meta.mode = uint32_t(st.st_mode & 07777);
  meta.owner = uint32_t(st.st_uid);
  meta.group = uint32_t(st.st_gid);
  meta.links = uint64_t(st.st_nlink);
  return true;
}

int create_new_file(const std::string& path, const FileMeta& meta) {
  // The special bits are left out here, as the owner is not settled yet; adopt_meta sets them.
  // With a mask of 022, a mode of 0666 gives 0644.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(meta.mode & 0777));
}

void adopt_meta(int fd, const FileMeta& meta) {
  // The owner and group, or the group alone, as far as the process may.
  if (fchown(fd, uid_t(meta.owner), gid_t(meta.group)) != 0)
    fchown(fd, uid_t(-1), gid_t(meta.group));
  // Looks at which owner and group the file really has now. The mode comes last, because a change
  // of owner can clear the set-ID bits.
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  mode_t mode = mode_t(meta.mode);
  // A mode of 04755 becomes 0755 when the owner could not be given: otherwise the program would
  // run with the rights of the wrong user.
  if (st.st_uid != uid_t(meta.owner)) mode &= ~mode_t(S_ISUID);
  if (st.st_gid != gid_t(meta.group)) mode &= ~mode_t(S_ISGID);
  fchmod(fd, mode);
}

int create_or_truncate(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
}

int open_existing_writing(const std::string& path, const std::function<void()>& waiting) {
  // Without waiting first: a FIFO without a reader says so (ENXIO).
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    // Back to blocking mode: a write to a slow reader should wait, not fail with EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  // Saved because stat may change errno, and the caller should get the reason of the open.
  const int code = errno;
  struct stat st;
  if (code != ENXIO || stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    errno = code;
    return -1;
  }
  // Called before the open that blocks, and outside the retry loop, so an interruption does not
  // repeat it.
  waiting();
  do fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool truncate_descriptor(int fd, uint64_t size) {
  return ftruncate(fd, off_t(size)) == 0;
}

bool close_descriptor(int fd) {
  // An error of a delayed write may show up only here, so the result matters.
  return close(fd) == 0;
}

bool rewind_descriptor(int fd) {
  return lseek(fd, 0, SEEK_SET) == 0;
}

namespace {
// One write of up to `n` bytes: the count written, or -1 with errno set.
int64_t write_some(int fd, const char* p, size_t n) {
  // A short count is passed on as it is, for write_all to continue from.
  for (;;) {
    const ssize_t w = write(fd, p, n > SSIZE_MAX ? SSIZE_MAX : n);
    if (w >= 0 || errno != EINTR) return w;
  }
}
}  // namespace

bool replace_file(const std::string& from, const std::string& to) {
  // The swap is atomic, but both paths must be on one file system; otherwise it fails with EXDEV.
  return rename(from.c_str(), to.c_str()) == 0;
}

bool remove_file(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

bool is_broken_pipe(int error) {
  return error == EPIPE;
}

std::unique_ptr<Source> descriptor_source(int fd) {
  return std::make_unique<DescriptorSource>(fd);
}

bool baud_rate_supported(uint32_t baud) {
  return speed_of(baud) != B0;
}

std::unique_ptr<Source> open_serial(const std::string& device, uint32_t baud, std::string& error) {
  // Checked before the open, so an unsupported rate does not touch the device.
  const speed_t speed = speed_of(baud);
  if (speed == B0) {
    error = "unsupported baud rate " + std::to_string(baud);
    return nullptr;
  }
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  termios t;
  // This is where a file that is no terminal device is turned down.
  if (tcgetattr(fd, &t) != 0) {
    error = "not a serial port: " + std::string(std::strerror(errno));
    close(fd);
    return nullptr;
  }
  cfmakeraw(&t);
  // cfmakeraw has turned off echo, line editing and translations. The size bits are cleared before
  // CS8 is put in; CLOCAL ignores the modem lines and CREAD enables receiving.
  t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // A read waits for at least one byte, with no time limit. With a minimum of 0 it could return 0,
  // which a Source reports as the end of input.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0 ||
      tcsetattr(fd, TCSANOW, &t) != 0) {
    error = "cannot set up the port: " + std::string(std::strerror(errno));
    close(fd);
    return nullptr;
  }
  return std::make_unique<DescriptorSource>(fd);
}

std::unique_ptr<Source> open_tcp(const std::string& host, const std::string& port,
                                 std::string& error) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    error = "unknown host";
    return nullptr;
  }
  int last = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      last = errno;
      continue;
    }
    if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      freeaddrinfo(found);
      return std::make_unique<DescriptorSource>(s);
    }
    // Saved before close, which may change errno.
    last = errno;
    close(s);
  }
  freeaddrinfo(found);
  error = std::strerror(last);
  return nullptr;
}

bool sha256(const void* data, size_t n, uint8_t (&digest)[32]) {
  unsigned int length = 0;
  return EVP_Digest(data, n, digest, &length, EVP_sha256(), nullptr) == 1 &&
         length == sizeof digest;
}

#endif

// Repeats short writes until nothing is left. On Windows 150000 bytes go out as 65536, 65536 and
// 18928; if the third write fails, `written` is 131072.
bool write_all(int fd, const void* data, size_t n, size_t* written) {
  const char* const start = static_cast<const char*>(data);
  const char* p = start;
  while (n > 0) {
    const int64_t w = write_some(fd, p, n);
    if (w <= 0) {
      // A write of nothing sets no errno and would repeat forever, so it is treated as a full
      // disk.
      if (w == 0) errno = ENOSPC;
      if (written != nullptr) *written = size_t(p - start);
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  if (written != nullptr) *written = size_t(p - start);
  return true;
}

}  // namespace portlog::cli
