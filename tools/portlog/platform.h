// What differs between Linux and Windows for the command-line tool: files
// and descriptors, terminals, serial ports, sockets and the system's SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace portlog::cli {

// Puts standard input, output and error in binary mode where that matters,
// and makes a write to a pipe whose reader has gone fail with an error
// instead of ending the process.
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

// Descriptors, all in binary mode; -1 (or false) with errno set on failure.
int open_reading(const std::string& path);
int create_new_file(const std::string& path);        // fails when the path exists
int open_existing_writing(const std::string& path);  // as it is: not truncated
bool close_descriptor(int fd);
// Moves a file's descriptor back to the file's start.
bool rewind_descriptor(int fd);
bool write_all(int fd, const void* data, size_t n);
// Puts the file at `from` in the place of `to`, replacing what is there.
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
