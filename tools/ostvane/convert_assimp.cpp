#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "tools/ostvane/convert.h"
#include "tools/ostvane/events.h"

ConvertResult convert_with_assimp(const std::string& source, const std::string& glb_path) {
    emit_progress("import", 0);
    Assimp::Importer importer;
    // Points and lines have no place in a triangle model; drop them rather
    // than export primitives the viewer skips anyway.
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const aiScene* scene = importer.ReadFile(
        source, aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_JoinIdenticalVertices | aiProcess_GenNormals |
                    aiProcess_ValidateDataStructure);
    if (!scene || !scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
        std::string why = importer.GetErrorString();
        return {kExitSourceUnreadable, "The file could not be read" + (why.empty() ? std::string() : ": " + why)};
    }
    uint64_t triangles = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        if (scene->mMeshes[i]->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) triangles += scene->mMeshes[i]->mNumFaces;
    if (triangles == 0)
        return {kExitSourceUnreadable, "The file holds no triangles or surfaces, so there is nothing to show."};
    emit_progress("import", 1);

    emit_progress("write", 0);
    Assimp::Exporter exporter;
    if (exporter.Export(scene, "glb2", glb_path) != AI_SUCCESS)
        return {kExitWriteFailed, std::string("The GLB file could not be written: ") + exporter.GetErrorString()};
    return {};
}
