#include "core/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace portlog {
namespace {

// A mapped PE32+ image with an import directory at 0x200 naming `dlls`, their
// names from 0x400 on; `terminated` ends the descriptors with one of zeros.
std::vector<uint8_t> image_importing(const std::vector<std::string>& dlls, bool terminated = true) {
  std::vector<uint8_t> image(0x400);
  image[0] = 'M', image[1] = 'Z';
  store_le32(&image[0x3C], 0x80);  // e_lfanew
  std::memcpy(&image[0x80], "PE\0\0", 4);
  store_le16(&image[0x98], 0x20B);        // PE32+
  store_le32(&image[0x98 + 108], 16);     // directories
  store_le32(&image[0x98 + 120], 0x200);  // the import directory
  uint32_t descriptor = 0x200;
  for (const std::string& dll : dlls) {
    store_le32(&image[descriptor + 12], uint32_t(image.size()));  // Name
    store_le32(&image[descriptor + 16], 0x300);                   // FirstThunk
    image.insert(image.end(), dll.begin(), dll.end());
    image.push_back(0);
    descriptor += 20;
  }
  if (!terminated)
    for (uint32_t at = descriptor; at + 20 <= 0x400; at += 20) store_le32(&image[at + 16], 0x300);
  return image;
}

TEST(ImportedCRuntime, TheFirstCRuntimeNamedDecides) {
  const struct {
    std::vector<std::string> dlls;
    CRuntime runtime;
  } cases[] = {
      {{"KERNEL32.dll", "msvcrt.dll"}, CRuntime::msvcrt},
      {{"KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll", "api-ms-win-crt-stdio-l1-1-0.dll"},
       CRuntime::ucrt},
      {{"ucrtbase.dll"}, CRuntime::ucrt},
      {{"UCRTBASED.DLL", "kernel32.dll"}, CRuntime::ucrt_debug},
      {{"msvcrt.dll", "ucrtbase.dll"}, CRuntime::msvcrt},
      {{"api-ms-win-crt-heap-l1-1-0.dll", "MSVCRT.DLL"}, CRuntime::ucrt},
      // Names that only look alike, and none at all.
      {{"kernel32.dll", "msvcrt.dll.bak", "xmsvcrt.dll", "msvcr120.dll",
        "api-ms-win-core-file-l1-1-0.dll"},
       CRuntime::none},
      {{}, CRuntime::none},
      {{std::string(200, 'a'), "ucrtbase.dll"}, CRuntime::ucrt},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> image = image_importing(c.dlls);
    EXPECT_EQ(imported_c_runtime(image), c.runtime) << (c.dlls.empty() ? "" : c.dlls.front());
  }
}

TEST(ImportedCRuntime, NoImageNoImportsNoRuntime) {
  std::vector<uint8_t> image = image_importing({"msvcrt.dll"});
  ASSERT_EQ(imported_c_runtime(image), CRuntime::msvcrt);
  EXPECT_EQ(imported_c_runtime({}), CRuntime::none);

  std::vector<uint8_t> pe32 = image;
  store_le16(&pe32[0x98], 0x10B);
  EXPECT_EQ(imported_c_runtime(pe32), CRuntime::none);
  std::vector<uint8_t> unsigned_image = image;
  unsigned_image[0x81] = 'X';
  EXPECT_EQ(imported_c_runtime(unsigned_image), CRuntime::none);
  std::vector<uint8_t> one_directory = image;
  store_le32(&one_directory[0x98 + 108], 1);  // the import directory is not among them
  EXPECT_EQ(imported_c_runtime(one_directory), CRuntime::none);
  std::vector<uint8_t> no_imports = image;
  store_le32(&no_imports[0x98 + 120], 0);
  EXPECT_EQ(imported_c_runtime(no_imports), CRuntime::none);
}

TEST(ImportedCRuntime, ReadsNothingOutsideTheImage) {
  // Every cut of an image, and headers, descriptors and names pointing past
  // its end: each read is checked (AddressSanitizer tells if one is not).
  const std::vector<uint8_t> full = image_importing({"kernel32.dll", "ucrtbase.dll"});
  for (size_t size = 0; size <= full.size(); ++size) {
    const std::vector<uint8_t> cut(full.begin(), full.begin() + size);
    EXPECT_EQ(imported_c_runtime(cut), size == full.size() ? CRuntime::ucrt : CRuntime::none)
        << size;
  }
  std::vector<uint8_t> far = full;
  store_le32(&far[0x3C], 0xFFFFFFF0);
  EXPECT_EQ(imported_c_runtime(far), CRuntime::none);
  far = full;
  store_le32(&far[0x98 + 120], 0xFFFFFFF0);
  EXPECT_EQ(imported_c_runtime(far), CRuntime::none);
  far = full;
  store_le32(&far[0x200 + 20 + 12], 0xFFFFFFF0);
  EXPECT_EQ(imported_c_runtime(far), CRuntime::none);
  // Descriptors that never end run to the image's end.
  EXPECT_EQ(imported_c_runtime(image_importing({"kernel32.dll"}, false)), CRuntime::none);
}

}  // namespace
}  // namespace portlog
