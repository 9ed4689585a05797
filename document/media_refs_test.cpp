// Media ids in documents: reference objects, the "textures" of a model entry
// and the "environment" section, written and read back.

#include "document/media_refs.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "document/document.h"
#include "document/scene_reader.h"
#include "media/media_library.h"
#include "media/sky.h"
#include "scene/test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The sky settings and the media library are globals, so the fixture empties them before each
// test. The library's user and built-in folders point into the temporary folder, which lets a test
// create the file behind a "user:" id: "user:skies/p.png" is user/skies/p.png there.
class MediaRefs : public ::testing::Test {
protected:
    TempDir folder{"korvan_media_refs_"};
    std::string doc_folder;
    void SetUp() override {
        reset_scene_globals();
        // Kept as a member because the functions under test take the folder by pointer, with null
        // meaning that there is none.
        doc_folder = folder.path.string();
        sky_name.clear();
        sky_rotation = 0.0f;
        sky_brightness = 1.0f;
        media_library.skies.clear();
        media_library.textures.clear();
        media_library.user_folder = (folder.path / "user").string();
        media_library.builtin_folder = (folder.path / "builtin").string();
    }
    void TearDown() override {
        reset_scene_globals();
        sky_name.clear();
        media_library.skies.clear();
        media_library.textures.clear();
    }
    // Five parts: 0 root group, 1 sub-assembly under it, 2 and 3 below 1, 4 under 0.
    SceneMesh five_parts() { return make_model({-1, 0, 1, 1, 0}, {false, false, true, true, true}); }
};

}  // namespace

TEST_F(MediaRefs, LibraryIdsAreBareAndOthersCarryTheirFile) {
    // These two ids need no file, so they stay bare although a folder is given.
    EXPECT_EQ(media_ref_to_json("proc:blue", &doc_folder), (json{{"ref", "proc:blue"}}));
    EXPECT_EQ(media_ref_to_json("", &doc_folder), (json{{"ref", ""}}));
    // The content does not matter, as nothing here decodes the image; the file only has to exist
    // to be found.
    const std::string pano = folder.write("user/skies/p.png", "x");
    const json user = media_ref_to_json("user:skies/p.png", &doc_folder);
    EXPECT_EQ(user["ref"], "user:skies/p.png");
    // "path" is relative to the document folder, while "absPath" is the full path of the same
    // file.
    EXPECT_EQ(user["path"], "user/skies/p.png");
    EXPECT_EQ(user["absPath"], pano);
    EXPECT_EQ(media_ref_to_json("user:skies/p.png", nullptr), (json{{"ref", "user:skies/p.png"}}))
        << "session state carries the id alone";

    // Read where the library lists the id: the id; where it does not but the
    // file is found: the file; neither: the text as it was.
    media_library.skies.push_back({"user:skies/p.png", "P", pano, 1.0f, false, false});
    // The file exists as well at this point, so this shows that the listed id wins over the file.
    EXPECT_EQ(media_ref_from_json(user, &doc_folder), "user:skies/p.png");
    media_library.skies.clear();
    // With the list empty the id is unknown, and the saved location leads to the file, whose path
    // becomes the id.
    EXPECT_EQ(media_ref_from_json(user, &doc_folder), pano);
    // With neither entry nor file the id is still kept, so a later save does not lose what the
    // document named.
    fs::remove(pano);
    EXPECT_EQ(media_ref_from_json(user, &doc_folder), "user:skies/p.png");
    // A library id is returned without looking at the list, which is empty here.
    EXPECT_EQ(media_ref_from_json(json{{"ref", "media:skies/x.jpg"}}, &doc_folder), "media:skies/x.jpg");
    // No "ref", a "ref" that is no text, and a reference that is no object all read as the empty
    // id.
    EXPECT_EQ(media_ref_from_json(json::object(), &doc_folder), "");
    EXPECT_EQ(media_ref_from_json(json{{"ref", 7}}, &doc_folder), "");
    EXPECT_EQ(media_ref_from_json(json("text"), &doc_folder), "");
}

TEST_F(MediaRefs, TheTextureReaderTable) {
    const struct Case {
        const char* what;
        const char* value;
        int32_t part;  // -2 the model-wide mapping, -1 nothing textured
        int32_t mapping;
        float tile;
        glm::vec3 tint;
    } cases[] = {
        {"a node past the five parts", R"([{"node": 7, "tex": {"ref": "media:a"}}])", -1, 0, 1.0f, glm::vec3(1.0f)},
        {"a negative node below -1", R"([{"node": -3, "tex": {"ref": "media:a"}}])", -1, 0, 1.0f, glm::vec3(1.0f)},
        {"mapping 5", R"([{"mapping": 5, "tex": {"ref": "media:a"}}])", -2, 1, 1.0f, glm::vec3(1.0f)},
        {"mapping -4", R"([{"mapping": -4, "node": 2, "tex": {"ref": "media:a"}}])", 2, 0, 1.0f, glm::vec3(1.0f)},
        {"tile 0", R"([{"tile": 0, "tex": {"ref": "media:a"}}])", -2, 0, 0.01f, glm::vec3(1.0f)},
        {"tile 2.5", R"([{"tile": 2.5, "node": 4, "tex": {"ref": "media:a"}}])", 4, 0, 2.5f, glm::vec3(1.0f)},
        {"tint [1, 0]", R"([{"tint": [1, 0], "tex": {"ref": "media:a"}}])", -2, 0, 1.0f, glm::vec3(1.0f)},
        {"tint of integers and a bool", R"([{"tint": [1, 0, true], "tex": {"ref": "media:a"}}])", -2, 0, 1.0f,
         glm::vec3(1.0f, 0.0f, 1.0f)},
        {"tint with text", R"([{"tint": [1, "0", 0], "tex": {"ref": "media:a"}}])", -2, 0, 1.0f, glm::vec3(1.0f)},
        {"wrong types read as defaults", R"([{"tile": "big", "mapping": "uv", "node": -1, "tex": {"ref": "media:a"}}])",
         -2, 0, 1.0f, glm::vec3(1.0f)},
        {"no tex: no texture", R"([{"node": 2, "tex": "media:a"}])", -1, 0, 1.0f, glm::vec3(1.0f)},
        {"not an array", R"({"node": 2})", -1, 0, 1.0f, glm::vec3(1.0f)},
        {"an element that is no object", R"([3, null, {"node": 3, "tex": {"ref": "media:a"}}])", 3, 0, 1.0f,
         glm::vec3(1.0f)},
    };
    // Each row reads one array into a fresh model of five parts and names the single target that
    // should end up textured, if there is one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneMesh m = five_parts();
        m.modelTexture.ref = "media:old";  // replaced whatever the value holds
        texture_maps_from_json(m, json::parse(c.value), &doc_folder);
        // There is one slot per part even when the value is no array.
        ASSERT_EQ(m.nodeTextures.size(), 5u);
        // -2 picks the model-wide mapping, 0 and up a part, and -1 gives null: nothing may be
        // textured.
        const TextureMapping* got = c.part == -2 ? &m.modelTexture : c.part >= 0 ? &m.nodeTextures[size_t(c.part)] : nullptr;
        // Counts the textured mappings over the model and all parts, so a mapping that also lands
        // on a second target fails, as does a "media:old" that was not cleared.
        int textured = !m.modelTexture.ref.empty();
        for (const TextureMapping& t : m.nodeTextures) textured += !t.ref.empty();
        EXPECT_EQ(textured, got ? 1 : 0);
        // Rows without a target end here; their other columns are only fillers.
        if (!got) continue;
        EXPECT_EQ(got->ref, "media:a");
        EXPECT_EQ(got->mapping, c.mapping);
        EXPECT_FLOAT_EQ(got->tile, c.tile);
        EXPECT_EQ(got->tint, c.tint);
    }
}

TEST_F(MediaRefs, AModelWideAndASubAssemblyTextureComeBackAndInherit) {
    SceneMesh m = five_parts();
    // Fields in order: ref, mapping, tile, rotation, tint. The two mappings differ in every field,
    // so mixing them up would show.
    m.modelTexture = {"media:concrete", 0, 2.0f, 15.0f, {1.0f, 0.9f, 0.8f}};
    m.nodeTextures[1] = {"media:brick", 1, 0.5f, -30.0f, {0.5f, 0.5f, 1.0f}};
    const json written = texture_maps_to_json(m, &doc_folder);
    // Part 1 is the only textured part, so with the model-wide mapping there are two elements, the
    // model's first.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["node"], -1);
    EXPECT_FALSE(written[0].contains("name"));
    EXPECT_EQ(written[1]["node"], 1);
    EXPECT_EQ(written[1]["name"], "part 1");
    EXPECT_EQ(written[1]["tex"], (json{{"ref", "media:brick"}}));

    // The part's name in the file plays no part in which part gets it.
    json renamed = written;
    // Now the name says part 4 while "node" still says 1; the checks on parts 1 and 4 below show
    // that the index decides.
    renamed[1]["name"] = "part 4";
    SceneMesh back = five_parts();
    texture_maps_from_json(back, renamed, &doc_folder);
    EXPECT_EQ(back.modelTexture.ref, "media:concrete");
    EXPECT_FLOAT_EQ(back.modelTexture.rotation, 15.0f);
    EXPECT_EQ(back.nodeTextures[1].ref, "media:brick");
    EXPECT_EQ(back.nodeTextures[1].mapping, 1);
    EXPECT_EQ(back.nodeTextures[4].ref, "");
    // Equal to written and not to renamed: on writing, the name comes from the model's own part,
    // so the false one is gone.
    EXPECT_EQ(texture_maps_to_json(back, &doc_folder), written);
    // The sub-assembly's parts wear its texture, the part beside it the model's.
    auto worn = [&](size_t i) { return back.instanceTexture[size_t(back.hierarchy[i].instance)]; };
    // instanceTexture holds the index of the part whose texture is worn, or -2 for the model-wide
    // one. Parts 2 and 3 hang below part 1 and take its brick; part 4 hangs below the untextured
    // root and falls back to the model's concrete. The values are there only because the reader
    // updates the nodes at its end.
    EXPECT_EQ(worn(2), 1);
    EXPECT_EQ(worn(3), 1);
    EXPECT_EQ(worn(4), -2);
    EXPECT_EQ(texture_maps_to_json(five_parts(), &doc_folder), json::array()) << "an untextured model";
}

TEST_F(MediaRefs, EnvironmentReadsWithDefaultsAndWritesEveryKey) {
    // Only the sky is given, so the other two settings must come from the defaults.
    environment_from_json(json::parse(R"({"sky": {"ref": "proc:studio"}})"), &doc_folder);
    EXPECT_EQ(sky_name, "proc:studio");
    EXPECT_FLOAT_EQ(sky_rotation, 0.0f);
    EXPECT_FLOAT_EQ(sky_brightness, 1.0f);
    sky_rotation = 40.0f;
    sky_brightness = 2.0f;
    EXPECT_EQ(environment_to_json(&doc_folder),
              (json{{"brightness", 2.0}, {"rotation", 40.0}, {"sky", {{"ref", "proc:studio"}}}}));
    // The rotation 40 and brightness 2 set above must not survive; a null value resets all three
    // settings.
    environment_from_json(json(), &doc_folder);  // a document without the key
    EXPECT_EQ(sky_name, "");
    EXPECT_FLOAT_EQ(sky_rotation, 0.0f);
    EXPECT_FLOAT_EQ(sky_brightness, 1.0f);
    // The empty sky is still written as a reference object, so every key is present.
    EXPECT_EQ(environment_to_json(&doc_folder), (json{{"brightness", 1.0}, {"rotation", 0.0}, {"sky", {{"ref", ""}}}}));
}

TEST_F(MediaRefs, TheEnvironmentSectionGoesThroughADocument) {
    const std::string path = folder.write("s.korvan", R"({"format": "korvan-scene", "version": 2,
        "environment": {"sky": {"ref": "proc:white"}, "rotation": 12, "brightness": 0.5}})");
    // Goes through the whole loader rather than environment_from_json alone, which also covers
    // finding the section in the file.
    load_scene_file(path);
    EXPECT_EQ(sky_name, "proc:white");
    EXPECT_FLOAT_EQ(sky_rotation, 12.0f);
    EXPECT_FLOAT_EQ(sky_brightness, 0.5f);
    EXPECT_FALSE(scene_modified) << "reading does not mark the scene modified";
    // The setter is the user's way to change the sky and marks the scene, unlike the load just
    // before it.
    set_sky_name("proc:blue");
    EXPECT_TRUE(scene_modified);
    ASSERT_TRUE(save_scene_file(folder.file("out.korvan"), false));
    const json back = json::parse(std::ifstream(folder.file("out.korvan")));
    EXPECT_EQ(back["environment"]["sky"], (json{{"ref", "proc:blue"}}));
    // Only the sky was changed, so the rotation of 12 from the first file must come through the
    // save.
    EXPECT_EQ(back["environment"]["rotation"], 12.0);

    // A wrongly typed section fails the load and leaves the scene as it was.
    load_scene_file(folder.write("bad.korvan", R"({"format": "korvan-scene", "environment": [1]})"));
    // environment_from_json alone would read [1] as an empty object and clear the sky, so the name
    // still being there shows that the load itself turns the section down.
    EXPECT_EQ(sky_name, "proc:blue");
}
