// The Windows build has no FFmpeg to read a recording back with: a recording a crash left
// behind is still found and listed, but its video cannot be measured or rewritten, so the
// library reports it as not playable and leaves its files as they are.
#include "media/mp4_file.h"

namespace veltrano::media {

bool RewriteIndexed(const std::filesystem::path&, const std::filesystem::path&, int64_t,
                    int64_t, Mp4Tail, std::optional<int64_t>,
                    const std::function<void(double)>&) {
  return false;
}

std::optional<int64_t> PlayableEndUs(const std::filesystem::path&) { return std::nullopt; }

}  // namespace veltrano::media
