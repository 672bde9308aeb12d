// unzip_check PACKED ORIGINAL: exit status 0 when the compressed block in
// PACKED (5 property bytes and a raw LZMA stream, as pyZipData writes it)
// decodes, with every stream byte used, to exactly the bytes of ORIGINAL.
// The decoder is the LZMA SDK's, which the library does not contain.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "LzmaDec.h"

namespace {

bool read_file(const char* path, std::vector<unsigned char>& out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

void* heap_alloc(void*, size_t size) {
  return size != 0 ? std::malloc(size) : nullptr;
}
void heap_free(void*, void* address) {
  std::free(address);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned char> packed, original;
  if (argc != 3 || !read_file(argv[1], packed) || !read_file(argv[2], original)) {
    std::fprintf(stderr, "usage: unzip_check PACKED ORIGINAL (both readable)\n");
    return 2;
  }
  if (packed.size() < LZMA_PROPS_SIZE) {
    std::fprintf(stderr, "%llu bytes: no room for the properties\n",
                 static_cast<unsigned long long>(packed.size()));
    return 1;
  }
  std::vector<unsigned char> plain(original.size() + 1);
  SizeT plain_length = original.size();
  SizeT stream_length = packed.size() - LZMA_PROPS_SIZE;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  ISzAlloc heap = {heap_alloc, heap_free};
  const SRes res =
      LzmaDecode(plain.data(), &plain_length, packed.data() + LZMA_PROPS_SIZE, &stream_length,
                 packed.data(), LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &heap);
  plain.resize(plain_length);
  if (res != SZ_OK || stream_length != packed.size() - LZMA_PROPS_SIZE || plain != original) {
    std::fprintf(stderr, "does not decode to the original: result %d, %llu of %llu stream bytes\n",
                 int(res), static_cast<unsigned long long>(stream_length),
                 static_cast<unsigned long long>(packed.size() - LZMA_PROPS_SIZE));
    return 1;
  }
  return 0;
}
