// The executable's resources, linked into this test program exactly as into the host:
// the icon group with its seven images, the version block, and the manifest, read back
// through the system's own resource and version calls (Wine in the test runs).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/desktop/win32/resources/resource_ids.h"

namespace veltrano::desktop::win32 {
namespace {

struct ResourceBytes {
  const uint8_t* data = nullptr;
  DWORD size = 0;
};

ResourceBytes FindBytes(const wchar_t* name, const wchar_t* type) {
  HRSRC found = FindResourceW(nullptr, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  if (loaded == nullptr) return {};
  return {static_cast<const uint8_t*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

template <class Value>
Value Read(const uint8_t* bytes) {
  Value value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// One image of the icon group as the group directory lists it.
struct GroupEntry {
  int side = 0;  // 0 in the directory means 256
  int planes = 0;
  int bitCount = 0;
  DWORD bytes = 0;
  WORD id = 0;
};

std::vector<GroupEntry> ReadIconGroup() {
  const ResourceBytes group = FindBytes(MAKEINTRESOURCEW(VELTRANO_ICON_APP), RT_GROUP_ICON);
  std::vector<GroupEntry> entries;
  if (group.data == nullptr || group.size < 6) return entries;
  EXPECT_EQ(Read<WORD>(group.data), 0);      // reserved
  EXPECT_EQ(Read<WORD>(group.data + 2), 1);  // icons, not cursors
  const WORD count = Read<WORD>(group.data + 4);
  EXPECT_EQ(group.size, 6u + 14u * count);
  for (WORD index = 0; index < count && 6u + 14u * (index + 1u) <= group.size; ++index) {
    const uint8_t* entry = group.data + 6 + 14 * index;
    EXPECT_EQ(entry[0], entry[1]) << "square";
    entries.push_back({entry[0] == 0 ? 256 : entry[0], Read<WORD>(entry + 4),
                       Read<WORD>(entry + 6), Read<DWORD>(entry + 8), Read<WORD>(entry + 12)});
  }
  return entries;
}

// Straight-alpha pixel of a 32-bit bitmap image (header, bottom-up BGRA rows, AND mask);
// x and y count from the top left.
struct Pixel {
  uint8_t blue, green, red, alpha;
};

Pixel PixelOf(const ResourceBytes& image, int side, int x, int y) {
  const size_t offset = 40 + (static_cast<size_t>(side - 1 - y) * side + x) * 4;
  return {image.data[offset], image.data[offset + 1], image.data[offset + 2],
          image.data[offset + 3]};
}

TEST(ResourcesTest, IconGroupHoldsSevenSizesIn32BitColour) {
  const std::vector<GroupEntry> entries = ReadIconGroup();
  ASSERT_EQ(entries.size(), 7u);
  std::set<int> sides;
  for (const GroupEntry& entry : entries) {
    SCOPED_TRACE(entry.side);
    sides.insert(entry.side);
    EXPECT_EQ(entry.planes, 1);
    EXPECT_EQ(entry.bitCount, 32);

    const ResourceBytes image = FindBytes(MAKEINTRESOURCEW(entry.id), RT_ICON);
    ASSERT_NE(image.data, nullptr);
    ASSERT_EQ(image.size, entry.bytes);
    // The system makes an icon of each image, at its own size.
    HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image.data), image.size, TRUE,
                                          0x00030000, 0, 0, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof bitmap, &bitmap));
    EXPECT_EQ(bitmap.bmWidth, entry.side);
    EXPECT_EQ(bitmap.bmHeight, entry.side);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);

    if (entry.side == 256) {
      ASSERT_GE(image.size, 8u);
      EXPECT_EQ(std::memcmp(image.data, "\x89PNG\r\n\x1a\n", 8), 0);
      continue;
    }
    ASSERT_GE(image.size, 40u + entry.side * entry.side * 4u);
    EXPECT_EQ(Read<LONG>(image.data + 4), entry.side);
    EXPECT_EQ(Read<LONG>(image.data + 8), entry.side * 2);
    EXPECT_EQ(Read<WORD>(image.data + 14), 32);
    // The drawing itself: the rounded square's corner is see-through, the white lens is
    // opaque white, the face beside it is opaque indigo.
    EXPECT_EQ(PixelOf(image, entry.side, 0, 0).alpha, 0);
    const int lens = entry.side * 108 / 256;
    const Pixel white = PixelOf(image, entry.side, lens, lens);
    EXPECT_EQ(white.alpha, 255);
    EXPECT_GE(std::min({white.red, white.green, white.blue}), 240);
    const Pixel face = PixelOf(image, entry.side, entry.side * 216 / 256, entry.side * 40 / 256);
    EXPECT_EQ(face.alpha, 255);
    EXPECT_GT(face.blue, face.red);
    EXPECT_GT(face.red, face.green);
  }
  EXPECT_EQ(sides, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(ResourcesTest, IconLoadsByItsIdAtTheSizesTheShellAsksFor) {
  for (int side : {16, 32, 48, 256}) {
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                               MAKEINTRESOURCEW(VELTRANO_ICON_APP), IMAGE_ICON,
                                               side, side, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr) << side;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, side);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

class VersionBlock {
 public:
  VersionBlock() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return;
    block_.resize(size);
    if (!GetFileVersionInfoW(path, 0, size, block_.data())) block_.clear();
  }

  bool Loaded() const { return !block_.empty(); }

  const void* Query(const std::wstring& path, UINT& length) {
    void* value = nullptr;
    length = 0;
    if (!VerQueryValueW(block_.data(), path.c_str(), &value, &length)) return nullptr;
    return value;
  }

  std::wstring Text(const std::wstring& name) {
    UINT length = 0;
    const auto* text = static_cast<const wchar_t*>(Query(L"\\StringFileInfo\\040904b0\\" + name,
                                                         length));
    return text == nullptr ? L"(missing)" : std::wstring(text);
  }

 private:
  std::vector<uint8_t> block_;
};

std::string Utf8(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

TEST(ResourcesTest, VersionBlockNamesTheProgram) {
  VersionBlock version;
  ASSERT_TRUE(version.Loaded());

  UINT length = 0;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(version.Query(L"\\", length));
  ASSERT_NE(fixed, nullptr);
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 6));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 6));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const auto* translation =
      static_cast<const WORD*>(version.Query(L"\\VarFileInfo\\Translation", length));
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);

  EXPECT_EQ(Utf8(version.Text(L"FileVersion")), "1.0.6");
  EXPECT_EQ(Utf8(version.Text(L"ProductVersion")), "1.0.6");
  EXPECT_EQ(Utf8(version.Text(L"CompanyName")), "Veltrano");
  EXPECT_EQ(Utf8(version.Text(L"ProductName")), "Veltrano");
  EXPECT_EQ(Utf8(version.Text(L"FileDescription")), "Veltrano Desktop Capture");
  EXPECT_EQ(Utf8(version.Text(L"InternalName")), "quorvel_desktop");
  EXPECT_EQ(Utf8(version.Text(L"OriginalFilename")), "quorvel_desktop.exe");
}

TEST(ResourcesTest, ManifestAsksForNoElevationPerMonitorDpiAndWindows10) {
  const ResourceBytes manifest =
      FindBytes(CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
  ASSERT_NE(manifest.data, nullptr);
  const std::string text(reinterpret_cast<const char*>(manifest.data), manifest.size);
  EXPECT_NE(text.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
            std::string::npos);
  EXPECT_NE(text.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
            std::string::npos);
  EXPECT_NE(text.find(">PerMonitorV2</dpiAwareness>"), std::string::npos);

  // The loader took it as the process's manifest: the setting reads back from the active
  // context, and the process runs per-monitor aware without being told so in code. (Wine
  // reports the per-monitor awareness of version 1 for PerMonitorV2; Windows 10 reports 2.
  // Both are per-monitor; an unaware process would read DPI_AWARENESS_UNAWARE.)
  wchar_t setting[32] = {};
  SIZE_T written = 0;
  ASSERT_TRUE(QueryActCtxSettingsW(0, nullptr,
                                   L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                   L"dpiAwareness", setting, std::size(setting), &written));
  EXPECT_EQ(Utf8(setting), "PerMonitorV2");
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
}

}  // namespace
}  // namespace veltrano::desktop::win32
