// The custom URI scheme "corvanite" that serves the embedded interface.
//
// corvanite://localhost/ answers "/index.html"; every other path is a key of
// the asset table, answered decompressed with its content type and the
// content security policy as a header (the page also gets it as a meta
// element). Anything else answers 404. The scheme is registered secure and
// CORS-enabled, which WebKitGTK needs for a top-level page and module scripts.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace corvanite::desktop {

struct GeneratedContext;

inline constexpr const char* kScheme = "corvanite";
inline constexpr const char* kStartUrl = "corvanite://localhost/index.html";

void registerAssetScheme(WebKitWebContext* context, const GeneratedContext& config);

// The page with a CSP meta element right after <head> (when it has none).
std::string withPolicyMeta(const std::string& html, const std::string& policy);

}  // namespace corvanite::desktop
