// Upload slots on the portal's own storage ("local" provider), shared by the endpoints that hand
// them out.
#pragma once

#include "common.h"

#include <cstdint>
#include <string>

namespace korvane::devportal {

class Portal;
struct Principal;

// A signed slot for one file under <context>/<campus, else the group>/: provider, storagePath,
// signedUrl (absolute, on this portal), signedHeaders, fileUrl, publicUrl, expiresAt.
Json makeUploadSlot(Portal& portal, const Principal& user, const std::string& context,
                    const std::string& campus, const std::string& fileName, std::int64_t size);

// A file size from a request: a positive number up to the largest slot.
ApiResult<std::int64_t> uploadSizeOf(const Json& v);

}  // namespace korvane::devportal
