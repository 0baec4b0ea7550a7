// Helpers shared by the test suites: polling waits, fixture paths and temporary folders.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tirva::test {

// How long a test waits for something that must happen. The suites run in parallel with
// sanitizers on machines with as few as two cores, often loaded by other work: a step that takes
// a fraction of a second alone can take a minute there. A wait that runs out means the thing is
// not going to happen, so the limit only has to end a broken test, not to measure anything.
inline constexpr std::chrono::seconds kPatience{120};

// Polls `done` until it holds or `timeout` passes; gives its last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);

// `inner` inside `depth` nested JSON arrays: "[[inner]]" for a depth of 2.
std::string nested_json(std::size_t depth, std::string_view inner = "");

// A file under tests/fixtures.
std::filesystem::path fixture(const std::string& name);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// While it lives, the calling thread obeys file permission bits even when the tests run as root:
// it lowers the capabilities that override them and raises them again at its end. Without
// such capabilities it does nothing.
class HonourFilePermissions {
  public:
    HonourFilePermissions();
    ~HonourFilePermissions();
    HonourFilePermissions(const HonourFilePermissions&) = delete;
    HonourFilePermissions& operator=(const HonourFilePermissions&) = delete;

  private:
    unsigned effective_ = 0;
    bool changed_ = false;
};

}  // namespace tirva::test
