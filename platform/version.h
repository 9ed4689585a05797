#pragma once

// The one version text: window title, first log line and "--build-info".
inline constexpr const char* korvan_version = "KORVAN v1.7.0";
