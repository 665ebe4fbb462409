// A trained model block from outside (the ZX_FCX_MODEL cache option): this
// folder is configured and its model-block library built on its own in a
// scratch folder, the way a developer or the 32-bit leg builds it; and the
// whole tree's face feature library built and installed with it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "facefeatures/ModelBlock.h"
#include "search/FcxContext.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs a program without a shell; its output and errors together.
Outcome Spawn(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  Outcome run;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(log);
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

// Runs of white space as one space: CMake wraps its messages.
std::string OneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space) out += c;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

std::vector<unsigned char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ModelOptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(FCX_OPTION_WORK) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  Outcome Configure(const fs::path& block) {
    return Spawn({FCX_CMAKE, "-S", FCX_SOURCE_DIR, "-B", (work_ / "build").string(), "-G", FCX_GENERATOR,
                  "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_C_COMPILER=" FCX_C_COMPILER,
                  "-DCMAKE_CXX_COMPILER=" FCX_CXX_COMPILER, "-DFCX_MODEL_TOOL=" FCX_TOOL,
                  "-DZX_FCX_MODEL=" + block.string()},
                 work_ / "configure.log");
  }
  Outcome Build() {
    return Spawn({FCX_CMAKE, "--build", (work_ / "build").string(), "--target", "fcxmodelblock"}, work_ / "build.log");
  }
  fs::path work_;
};

// Where the block starts in a built library: found by its 95-point mean,
// which no other table repeats.
long BlockStart(const std::vector<unsigned char>& library, const std::vector<unsigned char>& block) {
  const auto mean = block.begin() + FCX_MB_FACE_MEAN;
  const auto at = std::search(library.begin(), library.end(), mean, mean + 8 * 95);
  if (at == library.end()) return -1;
  return static_cast<long>(at - library.begin()) - FCX_MB_FACE_MEAN;
}

TEST_F(ModelOptionTest, AGoodBlockIsCompiledInAsItIs) {
  // One trained byte changed: bin 5 of the first stump of the first
  // 95-point classifier becomes 7 (the shipped block has 0 there).
  std::vector<unsigned char> block(fcx_model_block, fcx_model_block + FCX_MODEL_SIZE);
  ASSERT_EQ(block[FCX_MB_FACE_BINS + 10], 0);
  block[FCX_MB_FACE_BINS + 10] = 7;
  const fs::path file = work_ / "trained.bin";
  WriteAll(file, block);
  const Outcome configure = Configure(file);
  ASSERT_EQ(configure.status, 0) << configure.output;
  const Outcome build = Build();
  ASSERT_EQ(build.status, 0) << build.output;
  EXPECT_NE(build.output.find("Checking the fcx model block"), std::string::npos) << build.output;

  const std::vector<unsigned char> library = ReadAll(work_ / "build" / "libfcxmodelblock.a");
  const long start = BlockStart(library, block);
  ASSERT_GE(start, 0);
  ASSERT_LE(static_cast<size_t>(start) + FCX_MODEL_SIZE, library.size());
  const std::vector<unsigned char> built(library.begin() + start, library.begin() + start + FCX_MODEL_SIZE);
  EXPECT_TRUE(built == block);
  // The models built from those bytes carry the changed value.
  std::vector<unsigned char> buffer(52428800);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  fcx_handle h = fcx_create_from_block(arena, built.data());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->face.classifiers[0]->stumps[0]->bins[5], 7);
  fcx_context_release(&h, arena);

  // A second build does nothing to it; the block file changed is taken anew.
  ASSERT_EQ(Build().status, 0);
  EXPECT_TRUE(ReadAll(work_ / "build" / "model" / "fcx_model.bin") == block);
  block[FCX_MB_FACE_BINS + 10] = 9;
  WriteAll(file, block);
  ASSERT_EQ(Build().status, 0);
  const std::vector<unsigned char> again = ReadAll(work_ / "build" / "libfcxmodelblock.a");
  const long moved = BlockStart(again, block);
  ASSERT_GE(moved, 0);
  EXPECT_EQ(again[static_cast<size_t>(moved) + FCX_MB_FACE_BINS + 10], 9);
}

TEST_F(ModelOptionTest, BlocksOfAnotherSizeOrWithOtherFixedTablesAreRefused) {
  std::vector<unsigned char> block(fcx_model_block, fcx_model_block + FCX_MODEL_SIZE);
  const fs::path file = work_ / "trained.bin";
  // A byte short: the configure step stops and names the size.
  WriteAll(file, std::vector<unsigned char>(block.begin(), block.end() - 1));
  Outcome run = Configure(file);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(OneLine(run.output).find("holds 1874999 bytes; a model block holds 1875000 (0x1C9C38)"), std::string::npos)
      << run.output;
  // The right size with a point mask cleared: the build stops and names it.
  block[FCX_MB_FACE_MASKS + 95 + 3] = 0;
  WriteAll(file, block);
  run = Configure(file);
  ASSERT_EQ(run.status, 0) << run.output;
  run = Build();
  EXPECT_NE(run.status, 0);
  EXPECT_NE(OneLine(run.output).find("the 95-point level masks at 0x7E48 differ at 0x7EAA (0 where the library expects 1)"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(work_ / "build" / "libfcxmodelblock.a"));
}

// As a user meets the option: the whole tree configured with it, the face
// feature library built and installed, then one of this folder's sources
// touched (one the block's writer is built from too), built and installed
// again. Both times the installed libfcx.so holds the given block. Only the
// library and what it needs are built, and only this folder's part installed.
TEST_F(ModelOptionTest, TheInstalledLibraryHoldsTheGivenBlockAfterARebuildThatTouchedASource) {
  std::vector<unsigned char> block(fcx_model_block, fcx_model_block + FCX_MODEL_SIZE);
  block[FCX_MB_FACE_BINS + 10] = 5;
  const fs::path file = work_ / "trained.bin";
  WriteAll(file, block);
  // A copy of the sources (without the checkout's builds): the touch below
  // must not reach the tree that CI's other builds read.
  const fs::path checkout = fs::path(FCX_SOURCE_DIR).parent_path(), source = work_ / "source";
  fs::create_directories(source);
  for (const fs::directory_entry& entry : fs::directory_iterator(checkout)) {
    const std::string name = entry.path().filename().string();
    if (name == "build" || name == "dist" || name == ".git") continue;
    fs::copy(entry.path(), source / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  const fs::path tree = work_ / "tree", installed = work_ / "installed";
  const Outcome configure = Spawn(
      {FCX_CMAKE, "-S", source.string(), "-B", tree.string(), "-G", FCX_GENERATOR,
       "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_C_COMPILER=" FCX_C_COMPILER, "-DCMAKE_CXX_COMPILER=" FCX_CXX_COMPILER,
       "-DZX_BUILD_TESTS=OFF", "-DZX_BUILD_BENCH=OFF", "-DZX_SANITIZE=OFF", "-DZX_FCX_MODEL=" + file.string()},
      work_ / "configure.log");
  ASSERT_EQ(configure.status, 0) << configure.output;
  const auto buildAndInstall = [&](const char* round) {
    const Outcome build = Spawn({FCX_CMAKE, "--build", tree.string(), "--target", "fcx"},
                                work_ / (std::string("build-") + round + ".log"));
    EXPECT_EQ(build.status, 0) << build.output;
    const Outcome install =
        Spawn({FCX_CMAKE, "-DCMAKE_INSTALL_PREFIX=" + installed.string(), "-P",
               (tree / "facefeatures" / "cmake_install.cmake").string()},
              work_ / (std::string("install-") + round + ".log"));
    EXPECT_EQ(install.status, 0) << install.output;
    return build.output;
  };
  const auto holdsTheBlock = [&] {
    const std::vector<unsigned char> library = ReadAll(installed / "libfcx.so");
    const long start = BlockStart(library, block);
    return start >= 0 && static_cast<size_t>(start) + FCX_MODEL_SIZE <= library.size() &&
           std::equal(block.begin(), block.end(), library.begin() + start);
  };

  buildAndInstall("first");
  EXPECT_TRUE(holdsTheBlock()) << "after the first build";

  const fs::path touched = source / "facefeatures" / "locator" / "StartShape.cpp";
  fs::last_write_time(touched, fs::file_time_type::clock::now());
  const std::string again = buildAndInstall("second");
  EXPECT_NE(again.find("Checking the fcx model block"), std::string::npos) << "the block's step ran again\n" << again;
  EXPECT_TRUE(holdsTheBlock()) << "after the rebuild";
}

}  // namespace
