#pragma once
// The page's text assets, compiled into the program by the build from the
// files under web/page/ and the pinned three.js release: thirteen pieces in
// writing order (the writer puts the data between them) and the library.
// The build refuses viewer text or a library holding "</script" or "<!--".
//
//   0 head up to the opening meta element   1 meta end, payload start
//   2 payload end, viewer start and scene   3..11 viewer sections
//   12 loader and document end

#include <cstddef>
#include <string_view>

inline constexpr size_t kPagePieceCount = 13;
extern const std::string_view page_pieces[kPagePieceCount];
// The minified ES-module build of three.js r160.
extern const std::string_view page_three_library;
// The program's logo, a 635 x 140 PNG with alpha.
extern const std::string_view page_logo_png;
