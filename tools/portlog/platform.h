// What differs between Linux and Windows for the command-line tool: files
// and descriptors, terminals, serial ports, sockets and the system's SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace portlog::cli {

// Puts standard input, output and error in binary mode where that matters,
// and makes a write to a pipe whose reader has gone fail with an error
// instead of ending the process. One of the three that is closed is opened
// on the null device the wrong way round: its reads or writes fail as they
// would, and no file the tool opens takes its number.
void init_stdio();

// Ctrl-C, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break and the console
// closing) ask the run to stop instead of ending the process; stop_signal()
// then says which: 2 (Ctrl-C), 15 (SIGTERM), 1 (SIGHUP, a closed console) or
// 21 (Ctrl-Break), and 0 before any came.
void catch_stop_signals();
int stop_signal();

// True when the descriptor is a terminal.
bool is_terminal(int fd);

// Lets a Windows console show the colour sequences written to `fd`.
void enable_colors(int fd);

// A file's identity: two descriptors or paths with equal identities name the
// same file.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// False when the identity is not known (or the path does not exist).
bool file_id(int fd, FileId& id);
bool path_id(const std::string& path, FileId& id);

// The size of the regular file behind `fd`; false for pipes, terminals and
// anything else whose size is not known in advance.
bool regular_file_size(int fd, uint64_t& size);

// What stands at a path, symbolic links followed.
enum class PathKind { kMissing, kRegular, kOther };
// False with errno set when it cannot be told.
bool path_kind(const std::string& path, PathKind& kind);
// The path a symbolic link leads to, followed to its end; the path itself
// when it is none.
std::string resolved_path(const std::string& path);

// What a regular file keeps when the tool writes it anew.
struct FileMeta {
  uint32_t mode = 0666;  // permission bits (POSIX)
  uint32_t owner = 0, group = 0;
  uint64_t links = 1;  // names of the file (hard links)
};
// False with errno set when the path cannot be looked at.
bool file_meta(const std::string& path, FileMeta& meta);

// Descriptors, all in binary mode; -1 (or false) with errno set on failure.
int open_reading(const std::string& path);
// A new file with the permissions of `meta`, as far as the process's mask
// lets them; fails when the path exists.
int create_new_file(const std::string& path, const FileMeta& meta);
// Gives the file the owner, group and permissions of `meta`, as far as the
// process may (a file it cannot give the owner gets no set-user-ID or
// set-group-ID bit). Windows keeps them in replace_file.
void adopt_meta(int fd, const FileMeta& meta);
// A file created, or truncated to nothing, to be written from its start.
int create_or_truncate(const std::string& path);
// An existing file opened as it is, not truncated. A FIFO without a reader
// calls `waiting` once and is waited for.
int open_existing_writing(const std::string& path, const std::function<void()>& waiting);
bool close_descriptor(int fd);
// Moves a file's descriptor back to the file's start.
bool rewind_descriptor(int fd);
// Writes all `n` bytes; on a failure, `written` (when given) tells how many
// did get written first.
bool write_all(int fd, const void* data, size_t n, size_t* written = nullptr);
// Cuts (or extends) the file behind `fd` to `size` bytes.
bool truncate_descriptor(int fd, uint64_t size);
// Puts the file at `from` in the place of `to`, replacing what is there
// (Windows: keeping its attributes and security, as a replacement does).
bool replace_file(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);

// True for the errno of a write to a pipe whose reader has gone.
bool is_broken_pipe(int error);

// Where decode reads its bytes from.
class Source {
 public:
  virtual ~Source() = default;
  // Waits until bytes arrive and hands over those that have, at most `n`:
  // their number; 0 at the end of the input; -1 on an error, which `error`
  // describes.
  virtual int64_t read(uint8_t* data, size_t n, std::string& error) = 0;
};

// A descriptor: a file, a pipe, standard input. Closed with the source
// unless it is standard input.
std::unique_ptr<Source> descriptor_source(int fd);

// True for a name that only a serial port has (Windows: COM1, \\.\COM12).
bool is_serial_port_name(const std::string& name);

// True for a baud rate the system's serial ports can be set to (Linux: the
// rates termios names; Windows: any, which the driver may refuse).
bool baud_rate_supported(uint32_t baud);

// A serial port, raw 8N1 at `baud`; null with `error` set when it cannot be
// opened or set up.
std::unique_ptr<Source> open_serial(const std::string& device, uint32_t baud, std::string& error);

// A TCP connection to HOST:PORT, read until the peer closes it.
std::unique_ptr<Source> open_tcp(const std::string& host, const std::string& port,
                                 std::string& error);

// The SHA-256 digest of `n` bytes, by the system's implementation (CNG's
// BCrypt on Windows, OpenSSL's libcrypto on Linux); false when it failed.
bool sha256(const void* data, size_t n, uint8_t (&digest)[32]);

}  // namespace portlog::cli
