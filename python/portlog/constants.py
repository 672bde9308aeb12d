"""The sizes, limits and identifiers that include/portlog.h defines.

Each name here is the header's macro without its PORTLOG_ prefix; the
function-like macros are functions with the macro's name in lower case. A
test reads the header and checks that every value here equals the header's.
"""

SOURCE_TAG_SIZE = 6
SOC_SOURCE_TAG_SIZE = 10
STAMPED_RECORD_HEAD_SIZE = 16
RAW_RECORD_ID = 0x10005236

# The output area of every decoder and formatter call.
TEXT_CAPACITY = 262144

MAX_WIRE_FRAME = 32768
MAX_FRAME = 32766

COMMON_LEAD_SIZE = 8
COMMON_RAW_CAPACITY = MAX_FRAME
COMMON_BAD_FRAME = -4

SOC_MAX_BUILD_PAYLOAD = 65511
SOC_MAX_DATA = 32740


def soc_packet_capacity(n: int) -> int:
    """The output area pyMakeSocLogPacket needs for n payload bytes."""
    return 2 * (n + 26) + 2


HOST_MAX_BUILD_PAYLOAD = 65531
HOST_TIME_LINE_CAPACITY = 39
HOST_MAX_LENGTH = 8319


def host_packet_capacity(n: int) -> int:
    """The output area pyMakeHostPacket needs for n payload bytes."""
    return 2 * (n + 13)


TRACE_TEXT_SIZE = 1024

ZIP_HEADER_SIZE = 5
ZIP_MAX_BLOCK = 1073741824
ZIP_MAX_WORKING_STORAGE = 605028352


def zip_output_size(length: int) -> int:
    """The output area pyZipData needs for a block of `length` bytes."""
    return length + ZIP_HEADER_SIZE


# Not in the header: the widest count that the exports take (uint32_t).
MAX_COUNT = 0xFFFFFFFF
