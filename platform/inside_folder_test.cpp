/*
 * Builds a small folder tree with symbolic links in a temporary folder and checks which paths
 * count as inside its "model" folder. The cases pair paths that look inside but resolve elsewhere
 * with paths that take a detour yet stay in.
 */
#include "platform/inside_folder.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

TEST(InsideFolder, ResolvesLinksAndDotsBeforeDeciding) {
    TempDir tmp;
    const fs::path model = tmp.path / "model";
    fs::create_directories(model / "sub");
    tmp.write("model/inside.bin", "in");
    tmp.write("model/sub/deep.bin", "in");
    tmp.write("outside.bin", "out");
    // "modelx" shares its first letters with "model", so a plain text prefix comparison would
    // wrongly accept this file.
    tmp.write("modelx/near.bin", "out");
    fs::create_symlink(tmp.path / "outside.bin", model / "link_out.bin");
    fs::create_symlink(model / "inside.bin", model / "link_in.bin");
    // This link leads to the parent of model, so "model/up/outside.bin" resolves to the outside
    // file although its text never leaves model.
    fs::create_directory_symlink(tmp.path, model / "up");
    struct Case {
        fs::path path;
        bool inside;
    } cases[] = {
        {model / "inside.bin", true},
        {model / "sub" / "deep.bin", true},
        {model / "sub" / ".." / "inside.bin", true},
        {model / "link_in.bin", true},
        {model / "not_there_yet.bin", true},
        {model / "link_out.bin", false},         // a link inside that points outside
        {model / "up" / "outside.bin", false},   // through a linked folder
        {model / ".." / "outside.bin", false},
        {tmp.path / "modelx" / "near.bin", false},  // a folder whose name only starts alike
        {model, false},                          // the folder itself is not a file in it
        {"/etc/passwd", false},
    };
    for (const Case& c : cases) EXPECT_EQ(resolves_inside_folder(model, c.path), c.inside) << c.path;
    // The folder itself must exist: canonical fails on it, and the answer is false even for a path
    // written below it.
    EXPECT_FALSE(resolves_inside_folder(tmp.path / "absent", tmp.path / "absent" / "x.bin"));
}
