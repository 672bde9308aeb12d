/*
 * portlog: the 18 exported functions of the process-wide decoders, the
 * formatters, the packet builders, the trace-identifier table, block
 * compression and the checks. Included by portlog.h, which declares the
 * records and sizes used here; include either.
 *
 * Every multi-byte value in every protocol is little-endian, except the
 * 16-bit length of a host packet, which is big-endian.
 */
#ifndef PORTLOG_LEGACY_H
#define PORTLOG_LEGACY_H

#include "portlog.h"

#ifdef __cplusplus
extern "C" {
#endif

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
 * precision by the printf rules, cut to its first 127 characters. Strings
 * (s, S, and the star forms) ignore flags, width and precision. Widths and
 * precisions up to 2,147,483,647 cost a small, bounded time; a conversion
 * whose whole rendering would exceed 2,147,483,647 characters is a rendering
 * error and appends nothing. So is, as in the C library, a conversion with a
 * width or precision above 2,147,483,647 in any of its directives: it
 * appends nothing, and its value is still taken. Choices where printf has no
 * rule:
 *   - Integer width on the device: a 32-bit value is 32 bits wide under no
 *     length letter, l, w or I32; h and hh narrow it; j, z, t, q, L and I/I64
 *     see it widened to 64 bits without sign extension.
 *   - A directive takes one length modifier at most (h, hh, l, ll, j, z, t,
 *     q, L, w, I, I32 or I64). One with two, as %lhd, %jjd, %Lld or %lllx,
 *     is malformed and is copied as text; its letter still takes its value
 *     (8 bytes for %lllx, whose letter follows "ll").
 *   - %b renders the value in binary digits, with flags, width and precision
 *     as for %x ('#' gives the prefix "0b").
 *   - %c appends the low byte of the value (also under l or w); "%4c" exactly
 *     appends the value's four bytes raw.
 *   - %p renders as %x; %a and %A render as %f. The letter is replaced only
 *     where it is the conversion itself: after a '%' or 'n' directive in the
 *     same specification it is text and stays as written ("%%p" renders "%p",
 *     "%%a" "%a", "%np" "p", "%na" "a"), and its value is still taken.
 *   - Infinity and NaN render as "inf", "-inf", "nan", "-nan" (upper case
 *     under E, F, G), padded with spaces.
 *   - A '*' width or precision of a non-string conversion counts as not
 *     given; 'n' writes nothing; "%%" and a directive that ends in '%' render
 *     one '%'; any other malformed directive is copied as text.
 *   - A specification longer than 39 characters renders nothing (a string,
 *     which ignores its specification, is appended as usual); its value is
 *     still consumed by its letter.
 *   - A format text that ends inside a specification (which then takes no
 *     value) renders the directives that specification completes as above
 *     and appends the unfinished rest as text: "load %d%%" over 50 gives
 *     "load 50%", "a%n" gives "a", "x%-5" stays "x%-5". A rest that is a
 *     '%' with only flags, widths, precisions and length letters before a
 *     last '%', in any order, renders one '%' ("a%z %" and "a%3+%" give
 *     "a%"). One longer than 39 characters is appended whole, as it stands.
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
 *   "no head, rest %d\r\n"   no 0x7E among the buffered bytes: they are let go
 *   "rest %dbyte\r\n"        no end flag yet: the bytes wait, result 0
 *   "2 flag\r\n"             two adjacent flags cost one flag
 *   "msg too long, %u\r\n"   a frame over PORTLOG_MAX_WIRE_FRAME bytes
 * ("msg no finish %u,%02x\r\n" is no longer printed: see Recovery.)
 * Recovery (as for the SoC log and diag decoders). What decodes, what is
 * rejected and what is dropped depends on the bytes alone, never on how they
 * were split into chunks; only the lines of bytes waiting or still held
 * ("rest", "error! rx rest", "no head") and the call they come in depend on
 * the split. The bytes from a start flag to the next flag are a frame, and
 * that flag is its end flag; it closes the frame at once, also when it is
 * the last byte received. Unless the byte after it is another flag, it also
 * opens the next frame: so a frame that lost its end flag, one cut short,
 * or junk between two frames is each taken and checked as the frame it is
 * (a reject, mostly), and costs neither the frame before it nor the one
 * after. Bytes in front of the first start flag are dropped without a line
 * (those of a chunk that holds no flag with "no head"), however they came.
 */
PORTLOG_API int32_t pyCommonlogAnalyze(const uint8_t* data, uint32_t count, char* text,
                                       uint8_t* lead, SourceTag* tag, uint8_t* raw);

/* ------------------------------------------------------------------------ */
/* SoC log                                                                  */
/* ------------------------------------------------------------------------ */

/* A SoC log frame on the wire: 0xA5, the escaped body, 0xA5; in the body
 * 0xA5 stands as 0xA6 0x01 and 0xA6 as 0xA6 0x02. Body: a 24-byte header,
 * n payload bytes, and the CRC-16/ARC of header and payload (little-endian).
 * Header: offset 0 a 64-bit value; 8 a 32-bit value (data frames) or, with
 * offset 12, the 64-bit name word of a log line; 12 the payload length (data
 * frames); 16 the kind (0: log line; otherwise a data frame); 20 a 16-bit
 * value; 22 and 23 one byte each. */

/* The largest payload pyMakeSocLogPacket builds: the CRC's 16-bit count must
 * cover header and payload. */
#define PORTLOG_SOC_MAX_BUILD_PAYLOAD 65511u
/* Output area for a frame of n payload bytes: every body byte may be escaped. */
#define PORTLOG_SOC_PACKET_CAPACITY(n) (2u * ((n) + 26u) + 2u)
/* The largest payload of a data frame that the decoder delivers. */
#define PORTLOG_SOC_MAX_DATA 32740u

/* Builds one escaped frame into `out` and returns the number of bytes
 * written, both flags included (n + 28 plus one per escaped body byte).
 *   1 value20  written at header offset 20 (low 16 bits)
 *   2 kind     written at offset 16; nonzero makes a data frame
 *   3 length12 written at offset 12 when `payload` is null; ignored otherwise
 *   4 n        payload length, at most PORTLOG_SOC_MAX_BUILD_PAYLOAD
 *   5 value8   written at offset 8
 *   6 payload  n bytes, or null
 *   7 out      PORTLOG_SOC_PACKET_CAPACITY(n) bytes
 * With a payload, offset 12 holds n. A null payload with n above 0 builds n
 * zero payload bytes. A payload above PORTLOG_SOC_MAX_BUILD_PAYLOAD is
 * refused: nothing is written and the result is 0. Offsets 0 to 7, 22 and 23
 * are 0. Needs no library state and allocates nothing. */
PORTLOG_API uint32_t pyMakeSocLogPacket(uint32_t value20, uint32_t kind, uint32_t length12,
                                        uint32_t n, uint32_t value8, const uint8_t* payload,
                                        uint8_t* out);

/* Decodes at most one SoC log frame.
 *   1 data     newly received bytes; not read when count is 0
 *   2 count    their number; 0 decodes from what is buffered
 *   3 out      a data frame's payload, or a log line's rendered text:
 *              PORTLOG_TEXT_CAPACITY bytes
 *   4 value0   header offset 0
 *   5 value20  header offset 20
 *   6 tag      log lines only: the SocSourceTag of the name word
 *   7 value23  header offset 23
 *   8 value22  header offset 22
 *   9 kind     header offset 16 for a data frame, 0 for a log line
 *  10 value8   data frames only: header offset 8
 * Parameters 4 to 10 are written only for a frame that passed its CRC check.
 * Log-line payload: a format text ending in a NUL, then, from the first
 * multiple of 4 above the NUL, its argument block (SoC layout).
 * Result:
 *   > 0  a data frame: the number of payload bytes copied, its header's
 *        payload length but never more than the frame holds; a log line: the
 *        text's length, or the payload length when the text is empty
 *   0    nothing decoded yet; also a data frame of payload length 0 and an
 *        empty log line with nothing rendered
 *   -1   a log line without a NUL whose length is not a multiple of 4
 *        ("common log data pos align 4byte %d\r\n")
 *   -4   fewer than 26 unescaped bytes, or an invalid escape (length 0):
 *        "msg too short, %u\r\n"
 *   -5   CRC mismatch: "msg crc check failed, %x, %x\r\n" (computed, received)
 * Each of -1 (for a log line), -4 and -5 is followed by
 * "error! rx rest %d\r\n" with the bytes left. A log line without a NUL
 * whose length is a multiple of 4 renders the whole payload as its text,
 * with no arguments; a NUL in the last, incomplete group of four leaves the
 * argument block empty. Framing lines: "no head, total %d\r\n" (bytes let
 * go), "rest %dbyte, wait next packet\r\n", "2 flag\r\n",
 * "msg too long, %u\r\n".
 * When the frame buffer is absent, pyCommonlogInit runs first (and prints).
 * Since an empty frame also returns 0, a caller that must not leave frames
 * buffered presets parameter 4 or 9 and calls again while it changes.
 * ("msg no end flag total %u, last %02x\r\n" is no longer printed.)
 * Recovery: as for the common log. The same frames decode and are rejected
 * however the stream is split; damage costs the frame it hits and nothing
 * before or behind it. */
PORTLOG_API int32_t pySoclogAnalyze(const uint8_t* data, uint32_t count, uint8_t* out,
                                    uint64_t* value0, uint16_t* value20, SocSourceTag* tag,
                                    uint8_t* value23, uint8_t* value22, uint32_t* kind,
                                    uint32_t* value8);

/* ------------------------------------------------------------------------ */
/* Host                                                                     */
/* ------------------------------------------------------------------------ */

/* A host packet: 0xAD, a 16-bit length L (big-endian), a flow id, then L
 * bytes. Event packets (flow id 0xFD and above) end with a check byte, the
 * exclusive-or of the flow id and the content before it. */

/* The largest 0xFD payload pyMakeHostPacket builds: L = n + 4 must fit 16 bits. */
#define PORTLOG_HOST_MAX_BUILD_PAYLOAD 65531u
/* Output area for an event packet with n payload bytes, escaped or not. */
#define PORTLOG_HOST_PACKET_CAPACITY(n) (2u * ((n) + 13u))
/* The date-and-time line of a time packet, with its NUL. */
#define PORTLOG_HOST_TIME_LINE_CAPACITY 39u
/* The longest packet the decoder takes: L up to 8,319. */
#define PORTLOG_HOST_MAX_LENGTH 8319u

/* Builds one event packet into `out` and returns the number of bytes written.
 *   1 unused    any value of a pointer's width; not read
 *   2 value4    the byte at offset 4 (low 8 bits)
 *   3 selector  0 builds an 0xFD packet: the count n, then n payload bytes.
 *               Any other value builds an 0xFE packet: value5 at offsets 5-8,
 *               the selector at 9, then value10 at 10-11 when it is not 0.
 *               (low 8 bits)
 *   4 escape    nonzero: every byte of the finished packet that is 0x11, 0x13
 *               or 0x5C is written as 0x5C and its complement (low 8 bits)
 *   5 value10   0xFE only (low 16 bits)
 *   6 count     0xFD only: n, at offsets 5-6 (low 16 bits)
 *   7 value5    0xFE only
 *   8 payload   0xFD only: n bytes; null builds the packet that carries the
 *               count alone (L = 4)
 *   9 out       PORTLOG_HOST_PACKET_CAPACITY(n) bytes
 * Lengths and the check byte count the unescaped packet. A payload above
 * PORTLOG_HOST_MAX_BUILD_PAYLOAD is refused: nothing is written and the
 * result is 0. Needs no library state and allocates nothing. */
PORTLOG_API uint32_t pyMakeHostPacket(uintptr_t unused, uint32_t value4, uint32_t selector,
                                      uint32_t escape, uint32_t value10, uint32_t count,
                                      uint32_t value5, const uint8_t* payload, uint8_t* out);

/* Decodes at most one host packet, besides check-pass packets, which are
 * consumed on the way. Pending bytes are kept in the frame buffer: the
 * frame decoders' calls discard them, pyResetBuffer keeps them.
 *   1 data       newly received bytes; not read when count is 0
 *   2 count      their number; 0 decodes from what is pending
 *   3 out        event bytes, the date-and-time line (with a NUL), a
 *                StampedRecord, or the rendered text: PORTLOG_TEXT_CAPACITY
 *   4 value6     trace entries: the 16-bit value at offset 6
 *   5 value4     trace entries: the 16-bit value at offset 4
 *   6 tag        trace entries: the SourceTag (level letter "NEWIDV")
 *   7 traceId    set to 0; the trace identifier of an entry that names one
 *   8 needMore   set to 0; 1 when no complete packet is pending
 *   9 timeFlag   set to 0; 1 for a time packet
 *  10 ffFlag     set to 0; 1 for an 0xFF event
 *  11 fdByte     set to 0; the byte at offset 4 of an 0xFD event
 *  12 feByte     set to 0; the byte at offset 4 of an 0xFE event
 *  13 count      set to 0; 0xFD: the count n (the number of bytes copied when
 *                its packet holds fewer); 0xFE: L - 2, the bytes copied
 *  14 ffValue    the value at offsets 5-8 of an 0xFF event
 * None may be null. Drive it as: call with each chunk, then with count 0
 * until needMore comes back set.
 * Result:
 *   1     an event: 0xFD (count, fdByte, and the bytes when L > 4), 0xFE
 *         (feByte, count, L - 2 bytes) or 0xFF (ffFlag, ffValue)
 *   > 0   with needMore 0: a time packet (the line's length:
 *         "DateTime: %04u-%02u-%02u %02u:%02u:%02u.%03u"), a raw record
 *         (m + 16), or a trace entry (the text's length, or the bytes still
 *         pending when the text is empty)
 *   >= 0  with needMore 1: nothing decoded; the bytes pending
 *   -1    an event too short for its flow id (0xFF: L not 6; 0xFE: L below
 *         2; 0xFD: L below 4): "rda host data event len error %d\r\n"
 *   -2    0xFF event whose byte at offset 4 is not 0
 *         ("rda host data event head error %x\r\n")
 *   -3    check byte mismatch ("rda host data event check error %x,%x\r\n")
 *   -4    L not a multiple of 4 below flow id 0xFD
 *         ("rda host data len must align 4byte %d,retry\r\n")
 *   -5    "rda host data len error %d,retry\r\n": L of 8,320 or more, or a
 *         time packet, trace entry or raw record too short for its fields
 *   -6    another flow id ("rda host data flowid %02x\r\n")
 *   -7    level 6 or 7 ("rda host data debug level error %d\r\n")
 *   -8    trace identifier not in the table ("diag data traceId %08x\r\n")
 * Other lines: "rda host data len %d\r\n" (fewer than 4 bytes pending, minus
 * 4), "rda host data len %d,%d\r\n" (a packet not complete yet: L, pending
 * minus 4), "no rda host data head\r\n" (4 or more bytes pending and no 0xAD
 * among them: they are let go, and the call ends with needMore set and 0;
 * -10 is no longer returned), "rda host data flowid %02x check pass\r\n".
 * Trace entries (0x70, 0x98): two 16-bit values, the source word (bit 31: a
 * trace identifier follows), the identifier or a NUL-terminated text padded
 * to 4, then the argument block (diag layout); a text without a NUL ends with
 * the packet. The identifier PORTLOG_RAW_RECORD_ID makes a raw record: a
 * 32-bit value, a 16-bit count m and m bytes, as a StampedRecord.
 * A negative result writes none of parameters 3 to 6 and 14; only a trace
 * entry rejected after its level was checked writes the tag and traceId:
 * -8, and -5 for a raw record whose count reaches past its packet.
 * Recovery: a packet is judged only once all of it is pending, so how the
 * stream is split never changes which packets decode or are rejected, nor
 * which bytes are dropped: bytes in front of a start byte are dropped
 * without a line however they came (let go, with "no rda host data head",
 * while no start byte is among them); with needMore set, fewer than 8,323
 * bytes are pending. A rejected head costs
 * its 4 bytes, and the rest is searched for the next 0xAD. A false head
 * taken for a packet (only events carry a check) takes its L + 4 bytes, at
 * most 8,323, with it. A damaged or false head can so cost every valid
 * packet that starts within the 8,322 bytes after its start byte, and an
 * 0xAD in the data can open a further false head; a valid packet whose start
 * byte lies outside every false packet decodes, and so does every packet
 * after it. When valid packets hold no 0xAD but their start byte, every
 * packet that starts 8,322 bytes or more after the damage decodes. */
PORTLOG_API int32_t pyAnalyzeHost(const uint8_t* data, uint32_t count, uint8_t* out,
                                  uint32_t* value6, uint32_t* value4, SourceTag* tag,
                                  uint32_t* traceId, uint8_t* needMore, uint8_t* timeFlag,
                                  uint8_t* ffFlag, uint8_t* fdByte, uint8_t* feByte,
                                  uint16_t* count13, uint32_t* ffValue);

/* ------------------------------------------------------------------------ */
/* Trace identifier table (host and diag protocols)                         */
/* ------------------------------------------------------------------------ */

/* Creates the table empty, with room for `capacity` entries, releasing any
 * earlier table, and prints "dll version V1.0.1" (no line end). When the
 * storage cannot be obtained the table is absent and every lookup finds
 * nothing. */
PORTLOG_API void pyInitUISTraceDB(uint32_t capacity);

/* Adds one entry: a trace identifier and its format text, `length` bytes
 * including the text's terminating NUL (at most PORTLOG_TRACE_TEXT_SIZE are
 * kept; a text is never read past what was kept). Entries come in ascending
 * order of identifier, compared unsigned; equal neighbours are allowed. One
 * below its predecessor prints "error! now id %x, old id %x\r\n" (new, old)
 * and releases the whole table: it must be created again. Ignored without a
 * message while the table is absent, and once it holds `capacity` entries. */
PORTLOG_API void pyAddUISTraceDBItem(uint32_t id, const char* text, uint32_t length);

/* ------------------------------------------------------------------------ */
/* Diag                                                                     */
/* ------------------------------------------------------------------------ */

/* Decodes at most one UIS diag frame.
 *   1 data      newly received bytes; not read when count is 0
 *   2 count     their number; 0 decodes from what is buffered
 *   3 out       the rendered text, or a StampedRecord: PORTLOG_TEXT_CAPACITY
 *               bytes (more than any record a frame can hold)
 *   4 word12    the second header word (offset 12)
 *   5 word0     the first header word (offset 0)
 *   6 tag       the SourceTag, level letter from bits 28-30 ("NEWIDV")
 *   7 traceId   set to 0, then the trace identifier of a frame that names one
 *   8 notDiag   set to 0, then 1 for a frame that is not a diag log frame
 * Framing: 0x7E flags; 0x7D 0x5E stands for 0x7E, 0x7D 0x5D for 0x7D.
 * Frame: first header word (4), frame length (2), 0x98, a byte, 98 91, two
 * bytes, second header word (4), source word (4; bit 31: a trace identifier
 * follows instead of a text), then the trace identifier or a NUL-terminated
 * format text padded to 4, then the argument block (diag layout). The
 * identifier PORTLOG_RAW_RECORD_ID (which must be in the table) makes a raw
 * record: a 32-bit value, a 16-bit length n and n bytes, written out as a
 * StampedRecord with the current time.
 * Result:
 *   > 0  the text's length, or the frame length when the text is empty; n + 16
 *        for a raw record; 1 with notDiag set for a frame whose id bytes are
 *        wrong ("diag data id %02x %04x\r\n")
 *   0    nothing decoded yet
 *   -1   an inline text without a NUL in a frame whose length is not a
 *        multiple of 4 ("diag data pos align 4byte %d\r\n")
 *   -2   trace identifier not in the table ("diag data traceId %08x\r\n")
 *   -3   level 6 or 7 ("diag data debug level error %d\r\n")
 *   -4   "diag data len %u %u\r\n" (length field, unescaped length): the field
 *        differs from the length (an invalid escape counts as 0 bytes), or
 *        the frame is too short for its 20-byte header, for its trace
 *        identifier, or for the raw record its length field announces
 * An inline text without a NUL ends with the frame. A negative result writes
 * neither header word, except -1 for an inline text (parameters 4 to 6
 * written); the tag is written for -2 and for a trace frame too short for
 * its identifier or its raw record (-4), traceId also for -2 and the raw
 * record. Framing lines: "no head, rest %d\r\n" (bytes let go),
 * "rest %dbyte" (no line end), "2 flag\r\n", "msg too long, %u\r\n".
 * Recovery: as for the common log. The same frames decode and are rejected
 * however the stream is split; damage costs the frame it hits and nothing
 * before or behind it. */
PORTLOG_API int32_t pyAnalyzeDiag(const uint8_t* data, uint32_t count, uint8_t* out,
                                  uint32_t* word12, uint32_t* word0, SourceTag* tag,
                                  uint32_t* traceId, uint32_t* notDiag);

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
/* The most heap storage one pyZipData call takes, for a block of any length
 * (577 MiB), besides the caller's two areas. */
#define PORTLOG_ZIP_MAX_WORKING_STORAGE 605028352u

/* Compresses one block with LZMA: level 9, lc 3, lp 1, pb 2, 32 fast bytes,
 * binary-tree match finder, one thread. A match reaches back at most 64 MiB
 * (the window; for a shorter block, the block), whatever dictionary size the
 * header records.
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
 * back before the call returns: nine to eleven times the window (under
 * 1 MiB for blocks of 4,096 bytes or fewer, 10.6 MiB for 1 MiB), never more
 * than PORTLOG_ZIP_MAX_WORKING_STORAGE. Uses no library state.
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

#endif /* PORTLOG_LEGACY_H */
