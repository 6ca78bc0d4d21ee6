#pragma once

namespace vocalbrook {

// curl_global_init exactly once per process, before the first handle is made.
void ensureCurlGlobalInit();

}  // namespace vocalbrook
