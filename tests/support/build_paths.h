// Where this build keeps its program, sources, models and test content. Test and benchmark
// sources get this header ahead of their own (-include); the values live in one source that
// the build writes, so everything else compiles the same in every checkout and the compiler
// cache serves one checkout's objects to another.
#pragma once

namespace qvbuild {
extern const char BinDir[], SourceDir[], ModelsDir[], BuildDir[], MediaDir[], TestFacesDir[];
}  // namespace qvbuild

#define QV_BIN_DIR (::qvbuild::BinDir)
#define QV_SOURCE_DIR (::qvbuild::SourceDir)
#define QV_MODELS_DIR (::qvbuild::ModelsDir)
#define QV_BUILD_DIR (::qvbuild::BuildDir)
#define QV_MEDIA_DIR (::qvbuild::MediaDir)
#define QV_TEST_FACES_DIR (::qvbuild::TestFacesDir)
