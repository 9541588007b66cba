#include "cleanup/cleanup.h"

namespace cleanup {

common::ProcessResult run(uint32_t, const std::string&) {
  return common::Err{common::FatalError::message(common::ErrorKind::Unsupported,
                                                 "Cleanup mode is not available yet")};
}

}  // namespace cleanup
