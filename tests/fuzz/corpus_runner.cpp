// Runs the fuzz target once on every file of a seed corpus, each in a child
// process so that a crash is counted against its file and the rest still run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Regular files directly inside the given directory are gathered and sorted, then handled one at a
// time: the parent reads the bytes, a forked child feeds them to the target, and the child's wait
// status decides pass or fail. The exit code is 0 if all passed, 1 after any failure, 2 if nothing
// could be run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(argv[1], ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // An empty corpus is an error, since zero failures would otherwise look like success.
  if (ec || files.empty()) {
    std::fprintf(stderr, "no corpus files in %s\n", argv[1]);
    return 2;
  }
  // Directory order is unspecified; sorting keeps the report's order stable.
  std::sort(files.begin(), files.end());

  int passed = 0, failed = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "FAIL %s: cannot read\n", file.c_str());
      ++failed;
      continue;
    }
    // Otherwise the child would inherit buffered text and could print it again.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      // Skips the exit handlers and static destructors inherited from the parent.
      _exit(0);
    }
    int status = 0;
    // abort() ends the child by signal, so WIFEXITED is false; an exit with status 1 fails the
    // last test.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "FAIL %s\n", file.c_str());
      ++failed;
    } else {
      ++passed;
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
