#pragma once
// Small TIFF images whose strip data is damaged: each must fail to decode, so
// that the clipboard never takes one of them for a picture.

#include <string>
#include <vector>

namespace cliptest {

struct DamagedTiff {
  std::string name;
  std::string tiff;
  std::string libtiff_says;  // a part of libtiff's own message about the damage
};

std::vector<DamagedTiff> damaged_tiffs();

}  // namespace cliptest
