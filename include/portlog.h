/*
 * portlog: decoders, renderers and builders for the debug-port log streams of
 * RDA, UIS and EC618 devices.
 *
 * This is the library's one public header. It declares every exported
 * function and the records that cross the boundary, and it is the manual:
 * each function's block says what it reads, what it writes and how large every
 * caller-owned output area must be. The library is never told those sizes, so
 * the caller provides at least the capacity named here; within that capacity
 * the library never writes outside an output area, and it never reads outside
 * a frame, a packet, an argument block or a trace-table entry, whatever bytes
 * arrive on a port.
 *
 * State. The decoders keep their pending bytes in two process-wide buffers
 * and share one trace-identifier table. One caller on one thread: calls are
 * made one at a time, and calls of different stream decoders are not
 * interleaved on one library state.
 *
 * Diagnostics. Irregularities in a stream are reported as short lines on the
 * process's standard output (printf), besides the functions' results. The
 * library hands printf the exact bytes quoted in this header; most lines end
 * in "\r\n", a few end without a line end so that the next line continues
 * them. A text-mode standard output on Windows turns each "\n" into "\r\n".
 *
 * Every multi-byte value in every protocol is little-endian, except the
 * 16-bit length of a host packet, which is big-endian.
 */
#ifndef PORTLOG_H
#define PORTLOG_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(PORTLOG_BUILD)
#define PORTLOG_API __declspec(dllexport)
#else
#define PORTLOG_API __declspec(dllimport)
#endif
#else
#define PORTLOG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Records that cross the boundary                                          */
/* ------------------------------------------------------------------------ */

/* Source of a log entry (common log, host and diag): four 7-bit characters
 * taken from bits 0-6, 7-13, 14-20 and 21-27 of the entry's source word, a
 * '/', and the level letter. Not terminated by a NUL. */
typedef struct SourceTag {
  uint8_t name[4];
  uint8_t slash; /* always '/' */
  uint8_t level; /* 'N' 'E' 'W' 'I' 'D' 'V'; always 'D' for the common log */
} SourceTag;

/* Source of a SoC log line. Characters after the first zero character are
 * zero; when all eight are nonzero there is no zero byte among them, so use
 * `length`. */
typedef struct SocSourceTag {
  uint8_t name[8];
  uint8_t length; /* characters before the first zero character, plus one (1 to 9) */
  uint8_t value;  /* the byte at header offset 8 */
} SocSourceTag;

/* What the host and diag decoders write instead of text for a raw record
 * (trace identifier 0x10005236): this 16-byte head, then `length` payload
 * bytes. The decoders' result is length + 16. Fields are little-endian and
 * unaligned in the output area; read them with memcpy. */
typedef struct StampedRecord {
  uint32_t seconds;      /* UTC seconds since 1970-01-01 00:00:00 */
  uint32_t microseconds; /* within that second, below 1,000,000 */
  uint32_t length;       /* payload length n */
  uint32_t length2;      /* n again */
  /* n payload bytes follow */
} StampedRecord;

#define PORTLOG_SOURCE_TAG_SIZE 6u
#define PORTLOG_SOC_SOURCE_TAG_SIZE 10u
#define PORTLOG_STAMPED_RECORD_HEAD_SIZE 16u
#define PORTLOG_RAW_RECORD_ID 0x10005236u

/* The most that one formatter call writes, and so the most text that one
 * decoder call writes: rendering stops appending there. Every legitimate log
 * entry fits; a hexadecimal dump of a whole 32,766-byte frame takes about
 * 98,000 characters. Every decoder's output area needs at least this. */
#define PORTLOG_TEXT_CAPACITY 262144u

/* The longest frame on the wire, both flags included, of the three
 * flag-delimited protocols (common log, SoC log, diag); an unescaped frame
 * is at most two bytes shorter. A longer frame is dropped with
 * "msg too long, %u\r\n". */
#define PORTLOG_MAX_WIRE_FRAME 32768u
#define PORTLOG_MAX_FRAME 32766u

/* ------------------------------------------------------------------------ */
/* Lifecycle                                                                */
/* ------------------------------------------------------------------------ */

/* Creates the receive buffer and the frame buffer empty, 65,536 bytes each
 * (releasing any earlier ones, so pending bytes are discarded), then prints
 * "uis trace id num %u\r\n" with the number of trace-table entries. The
 * trace table itself is not touched. May be called at any time. */
PORTLOG_API void pyCommonlogInit(void);

/* Re-creates the receive buffer empty with 65,536 bytes: bytes pending for
 * the common-log, SoC-log and diag decoders are discarded. The frame buffer,
 * and with it the bytes pending for the host decoder, is kept. No message. */
PORTLOG_API void pyResetBuffer(void);

/* Releases both buffers and the trace table, then prints "quit\r\n". The
 * trace-entry count keeps its value (pyCommonlogInit reports it). */
PORTLOG_API void pQuit(void);

/* ------------------------------------------------------------------------ */
/* Formatters                                                               */
/* ------------------------------------------------------------------------ */

/* Render a printf-style format text with a packed argument block, as the
 * device's own printf would have, into `out`. All three variants take:
 *   1 format      NUL-terminated format text
 *   2 formatLen   length of the text's area; not used
 *   3 args        argument block: little-endian values in the order of the
 *                 conversions, unaligned
 *   4 argsLen     length of the argument block. Every read is bounded by it:
 *                 bytes past the end read as 0, strings and dumps stop there.
 *   5 out         output area: at least PORTLOG_TEXT_CAPACITY bytes
 *   6 aligned     alignment flag (non-zero: set); only the low 8 bits count;
 *                 the common variant ignores it
 * Result: the number of bytes written to `out`, at most
 * PORTLOG_TEXT_CAPACITY; no NUL is written after them (only the line-end
 * removal of prvSocLogPrint writes NUL bytes).
 *
 * Value layout: integers (d i o u x X b) take 4 bytes, or 8 when the two
 * characters directly before the letter are "ll"; floating conversions
 * (e f g E F G a A) take an 8-byte double; c and p take 4 bytes.
 *   common: s/S is a 32-bit length n, the n bytes, padding to 4.
 *   SoC, diag: s/S is NUL-terminated text; with the flag set the offset moves
 *     to the first multiple of 4 above the NUL, with it clear to one past it.
 *     With the flag set, "%*s" / "%.*s" read a 32-bit value and a length
 *     (SoC: 32-bit of which the low 16 bits count, data at +8; diag: 16-bit,
 *     data at +6): "%.*s" appends the data up to its first NUL, "%*s" appends
 *     "dump (0x%08x/%u) " and every data byte as two upper-case hex digits
 *     and a space.
 *   SoC only: up to two trailing CR/LF bytes are overwritten with NUL and not
 *     counted.
 *
 * Rendering. The format text is never handed to printf. Each conversion
 * specification (from '%' through the conversion letter, at most 39
 * characters) is parsed, and the value is rendered from flags, width and
 * precision by the printf rules, cut to its first 127 characters. Widths and
 * precisions up to 2,147,483,647 cost a small, bounded time; a conversion
 * whose whole rendering would exceed 2,147,483,647 characters is a rendering
 * error and appends nothing. Choices where printf has no rule:
 *   - Integer width on the device: a 32-bit value is 32 bits wide under no
 *     length letter, l, w or I32; h and hh narrow it; j, z, t, q, L and I/I64
 *     see it widened to 64 bits without sign extension.
 *   - %b renders the value in binary digits, with flags, width and precision
 *     as for %x ('#' gives the prefix "0b").
 *   - %c appends the low byte of the value (also under l or w); "%4c" exactly
 *     appends the value's four bytes raw.
 *   - %p renders as %x; %a and %A render as %f.
 *   - Infinity and NaN render as "inf", "-inf", "nan", "-nan" (upper case
 *     under E, F, G), padded with spaces.
 *   - A '*' width or precision of a non-string conversion counts as not
 *     given; 'n' writes nothing; "%%" and a directive that ends in '%' render
 *     one '%'; any other malformed directive is copied as text.
 *   - A specification longer than 39 characters renders nothing; its value is
 *     still consumed by its letter.
 *   - A format text that ends inside a specification appends the unfinished
 *     specification as text.
 */
PORTLOG_API uint32_t prvCommonLogPrint(const char* format, uint32_t formatLen, const uint8_t* args,
                                       uint32_t argsLen, char* out, uint32_t aligned);
PORTLOG_API uint32_t prvSocLogPrint(const char* format, uint32_t formatLen, const uint8_t* args,
                                    uint32_t argsLen, char* out, uint32_t aligned);
PORTLOG_API uint32_t prvDiagTrace(const char* format, uint32_t formatLen, const uint8_t* args,
                                  uint32_t argsLen, char* out, uint32_t aligned);

/* ------------------------------------------------------------------------ */
/* Common log                                                               */
/* ------------------------------------------------------------------------ */

#define PORTLOG_COMMON_LEAD_SIZE 8u
#define PORTLOG_COMMON_RAW_CAPACITY PORTLOG_MAX_FRAME
/* Result for a consumed frame that cannot be decoded although its length is a
 * multiple of 4: a bad escape, fewer than 16 unescaped bytes (no room for the
 * header and a text), or a format text without a NUL. Never the negated
 * length of a misaligned frame, which is not a multiple of 4. */
#define PORTLOG_COMMON_BAD_FRAME (-4)

/* Decodes at most one common-log frame.
 *   1 data    newly received bytes; not read when count is 0
 *   2 count   their number; 0 decodes from what is buffered
 *   3 text    output area for the rendered text: PORTLOG_TEXT_CAPACITY bytes
 *   4 lead    8 bytes: the frame's leading field, unchanged
 *   5 tag     a SourceTag (level always 'D')
 *   6 raw     PORTLOG_COMMON_RAW_CAPACITY bytes: a misaligned frame, unescaped
 * Framing: 0x7E flags, each frame with its own start and end flag; 0x7D 0x01
 * stands for 0x7D and 0x7D 0x02 for 0x7E. Frame: 8-byte leading field,
 * 32-bit source word, NUL-terminated format text padded to 4, argument block
 * (common layout).
 * Result:
 *   > 0  a frame was decoded: the length of the text (no NUL after it), or,
 *        when the text rendered to nothing, the frame's length minus 12;
 *        text, lead and tag written
 *   0    nothing decoded yet: call again when more bytes arrive
 *   < 0  a frame was consumed and dropped; "error! rx rest %d" (bytes left)
 *        is printed. -F for a frame of F unescaped bytes, F not a multiple of
 *        4: raw holds those F bytes. PORTLOG_COMMON_BAD_FRAME for the frames
 *        described there; raw is not written.
 * Drive it as: call with each chunk, then with count 0 while the result is
 * not 0. One call consumes at most one frame, and any number of unusable
 * pieces before it, each with its line:
 *   "no head, rest %d\r\n"       no 0x7E among the buffered bytes: all dropped
 *   "msg no finish %u,%02x\r\n"  a flag followed by a non-flag byte: the frame
 *                                before it lost its end flag and is dropped
 *   "rest %dbyte\r\n"            no end flag yet: the bytes wait, result 0
 *   "2 flag\r\n"                 two adjacent flags cost one flag
 *   "msg too long, %u\r\n"       a frame over PORTLOG_MAX_WIRE_FRAME bytes
 * Recovery: damage costs at most the frame it hits. A flag that is not
 * followed by a second flag opens a new frame, so the first complete frame
 * after any damage, with its own pair of flags, decodes.
 */
PORTLOG_API int32_t pyCommonlogAnalyze(const uint8_t* data, uint32_t count, char* text,
                                       uint8_t* lead, SourceTag* tag, uint8_t* raw);

/* ------------------------------------------------------------------------ */
/* Block compression                                                        */
/* ------------------------------------------------------------------------ */

/* The LZMA properties header that starts a compressed block, and the room
 * that pyZipData's output area needs for a block of `length` bytes. */
#define PORTLOG_ZIP_HEADER_SIZE 5u
#define PORTLOG_ZIP_OUTPUT_SIZE(length) ((uint64_t)(length) + PORTLOG_ZIP_HEADER_SIZE)
/* The longest block that is compressed (1 GiB, the largest dictionary of the
 * LZMA encoder built in); a longer block is handed back: result 0. */
#define PORTLOG_ZIP_MAX_BLOCK 1073741824u

/* Compresses one block with LZMA: level 9, dictionary as large as the block,
 * lc 3, lp 1, pb 2, 32 fast bytes, binary-tree match finder, one thread.
 *   1 in      the block
 *   2 length  its length in bytes
 *   3 out     output area: PORTLOG_ZIP_OUTPUT_SIZE(length) bytes; must not
 *             overlap the block
 * Result, when the block compressed into no more than its own length:
 *   > 0  5 plus the stream's length, at most length + 5. out holds:
 *          0     properties byte 0x66 ((pb * 5 + lp) * 9 + lc)
 *          1..4  dictionary size, 32-bit little-endian: below 4 MiB the
 *                smallest 2 << i or 3 << i (i from 11 to 30) not below the
 *                length (so never below 4,096), from 4 MiB on the length
 *                rounded up to a multiple of 1 MiB
 *          5..   the raw LZMA stream, without end marker
 *        The uncompressed length is not recorded: the decompressing side
 *        must know it.
 *   0    the block was not compressed: incompressible (or too short to
 *        gain), longer than PORTLOG_ZIP_MAX_BLOCK, or the encoder's working
 *        storage could not be obtained. out holds the block unchanged from
 *        offset 0; the 5 bytes after it are unspecified.
 * An empty block (or a null pointer) gives 0 and writes nothing. Nothing is
 * printed. The encoder's working storage is taken from the heap and given
 * back before the call returns; it grows with the block, to about ten to
 * twelve times its length. Uses no library state.
 */
PORTLOG_API int32_t pyZipData(const uint8_t* in, uint32_t length, uint8_t* out);

/* ------------------------------------------------------------------------ */
/* Checksums and comparisons                                                */
/* ------------------------------------------------------------------------ */

/* None of these keeps state or prints; each may be called at any time, also
 * before pyCommonlogInit and after pQuit. A null block reads nothing. */

/* The CRC-16 of an EC618 RAM dump block, a nibble at a time: polynomial
 * 0x8005 reflected (0xA001), input and output reflected, no final XOR.
 *   1 block   the bytes
 *   2 length  their number; only the low 16 bits count (65,536 reads nothing)
 *   3 seed    the register's start value; only the low 16 bits count
 * Result: the CRC, 0 to 0xFFFF; the seed itself for a length of 0. Seed
 * 0xFFFF gives CRC-16/MODBUS ("123456789": 0x4B37), seed 0 CRC-16/ARC
 * (0xBB3D). The result over one piece, passed as the seed of the next, gives
 * the CRC of both together, so longer blocks go in pieces. */
PORTLOG_API uint32_t pyEC618RamDumpCRC16(const uint8_t* block, uint32_t length, uint32_t seed);

/* The number of positions i, 0 <= i < count, at which the two blocks hold
 * different bytes; both blocks are read in full. A count of 0 or less gives 0
 * and reads nothing. */
PORTLOG_API int32_t pyDiff(const uint8_t* first, const uint8_t* second, int32_t count);

/* 1 if the block holds a byte outside 0x04 to 0x7F (0x00 to 0x03, or 0x80 to
 * 0xFF), otherwise 0, also for a count of 0. Stops at the first such byte. */
PORTLOG_API int32_t pyFastCheckLog(const uint8_t* block, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* PORTLOG_H */
