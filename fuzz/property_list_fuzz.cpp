// Property lists: the input is a property list (XML or binary) as libplist reads it for us,
// as the disk image tool's listing, and as a bundle's Info.plist on disk. Nothing may crash
// or abort, and every image found is a .dmg file with its volume where volumes are mounted.
#include <cstdint>
#include <string>

#include "common/strings.h"
#include "distribution/disk_image_cleanup.h"
#include "distribution/property_list.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonavel;
  namespace fs = std::filesystem;
  std::string_view bytes = sonavel::fuzz::input_text(data, size);
  std::optional<nlohmann::ordered_json> parsed = parse_property_list(bytes);

  const DiskImagePlaces places;  // the listing is only read: the real places
  for (const DiskImageCandidate& image : attached_disk_images(bytes, places)) {
    SONAVEL_FUZZ_CHECK(parsed.has_value());
    SONAVEL_FUZZ_CHECK(ends_with(to_lower_ascii(image.image_path), ".dmg"));
    SONAVEL_FUZZ_CHECK(fs::path(image.mount_point).parent_path() == places.volumes);
  }

  sonavel::fuzz::clear_scratch_folder();
  fs::path bundle = sonavel::fuzz::scratch_folder() / "Sonavel.app";
  sonavel::fuzz::write_bytes(bundle / "Contents" / "Info.plist", bytes);
  SONAVEL_FUZZ_CHECK(read_property_list_file(bundle / "Contents" / "Info.plist").has_value() ==
                     parsed.has_value());
  if (std::optional<BundleIdentity> identity = read_bundle_identity(bundle)) {
    SONAVEL_FUZZ_CHECK(parsed && parsed->is_object());
    SONAVEL_FUZZ_CHECK(!identity->identifier.empty() &&
                       identity->identifier == trim(identity->identifier));
  }
  return 0;
}
