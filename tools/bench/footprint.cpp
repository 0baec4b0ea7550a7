// What the program costs while it sits on a desktop, beside the least any program with one web
// view costs. Every start gets a fresh home and XDG folders and a session bus of its own, on one
// private X server; the program and the bare baseline (bare_view.c) run one after the other, in
// turns, in the same run, so that the machine's load weighs on both alike.
//
// For each start: unique memory and summed PSS of the whole process tree (program, web and
// network processes) a settle time after the start; the CPU time the tree uses while idle over
// the idle period that follows; the time from the start to the first window mapped with its page
// drawn; and a second launch's wall time and peak memory (the child's maximum RSS).
//
// The program is measured in two shapes: with its settings window shown, and with no window
// shown (its first window closed). Both hold the hidden indicator with its loaded page, which the
// program makes at start-up and keeps until it exits.
//
// Unique memory counts each physical page mapped by any process of the tree once: the page
// frame numbers of /proc/PID/pagemap (root only), so pages shared with processes outside the
// tree count in full and pages shared inside it count once, whatever else runs on the machine.
//
// Runs as root (page frame numbers); prints its tables on standard output.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

// The environment this program was started with. Start::current_env copies it as the base of what
// the measured programs get.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Clock is the steady clock, so setting the system time during a run does not change a duration.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Reads to the end of the stream without asking for the size first, since files in /proc report a
// size of 0. A file that cannot be opened gives an empty text, which the /proc readers below take
// as a process that has ended.
std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Keeps the averages over 1, 5 and 15 minutes and drops the remaining fields.
std::string load_average() {
    std::string text = read_text("/proc/loadavg");
    std::istringstream in(text);
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- Processes.

using Env = std::map<std::string, std::string>;

// Starts argv[0] with exactly the environment in `env`. Error output is appended to `log`, and
// standard output goes there too unless `stdout_fd` is given. A program that cannot be executed
// shows up as exit status 127.
pid_t spawn(const std::vector<std::string>& argv, const Env& env, const fs::path& log,
            int stdout_fd = -1) {
    // The strings and pointer arrays are built before the fork, so the child has only system calls
    // left to make.
    std::vector<std::string> env_lines;
    for (const auto& [k, v] : env) env_lines.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Pointers are taken only once env_lines is complete: growing the vector moves its strings and
    // would leave earlier pointers dangling.
    for (auto& e : env_lines) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The kernel kills the child when this program dies, so an interrupted run does not leave
        // it behind. The setting survives the exec but is not inherited by the child's own
        // children.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Appending lets a first and a second launch share one log. The descriptor itself closes
        // at the exec; the copy made by dup2 stays open.
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (err >= 0) dup2(err, STDERR_FILENO);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) dup2(null, STDIN_FILENO);
        // In order of preference: the caller's descriptor, the log, and /dev/null if the log could
        // not be opened.
        dup2(stdout_fd >= 0 ? stdout_fd : (err >= 0 ? err : null), STDOUT_FILENO);
        // Searches PATH for a plain name, which the start of dbus-daemon relies on.
        execvpe(args[0], args.data(), envp.data());
        // Not exit(): that would run this program's exit handlers in the child and write out its
        // copy of the buffered output a second time.
        _exit(127);
    }
    return pid;
}

// The fields of /proc/PID/stat used here. Times are in clock ticks, _SC_CLK_TCK of them to a
// second; the child times cover children that have ended and been waited for.
struct ProcStat {
    pid_t ppid = 0;
    std::string name;
    std::uint64_t ticks = 0;        // utime + stime
    std::uint64_t child_ticks = 0;  // cutime + cstime
};

// Gives nothing when the process has ended, which can happen at any moment between listing it and
// reading it.
std::optional<ProcStat> proc_stat(pid_t pid) {
    std::string text = read_text(fmt::format("/proc/{}/stat", pid));
    auto open = text.find('(');
    // A process name may itself hold spaces and parentheses, as in "12 (a (b) c) S 1", so it runs
    // from the first opening parenthesis to the last closing one. The fields after it contain
    // none.
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    ProcStat s;
    s.name = text.substr(open + 1, close - open - 1);
    std::istringstream in(text.substr(close + 2));
    std::vector<std::string> f;
    std::string field;
    while (in >> field) f.push_back(field);
    // f[0] is field 3 (state).
    if (f.size() < 15) return std::nullopt;
    // f[i] is field i + 3 of the line: f[1] is the parent, f[11] and f[12] are the process's user
    // and system time, f[13] and f[14] those of its ended children.
    s.ppid = std::stoi(f[1]);
    s.ticks = std::stoull(f[11]) + std::stoull(f[12]);
    s.child_ticks = std::stoull(f[13]) + std::stoull(f[14]);
    return s;
}

// The process and all its living descendants.
std::vector<pid_t> process_tree(pid_t root) {
    // One pass over /proc notes each process under its parent. It is not a snapshot: processes
    // that end during the pass are left out. The root is in the result even if it has ended.
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the entries named by a number are processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        pid_t pid = std::stoi(name);
        if (auto s = proc_stat(pid)) children.emplace(s->ppid, pid);
    }
    std::vector<pid_t> tree{root};
    // The list grows while it is walked, so children of children are found too. It is indexed
    // because push_back may move the elements.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto [a, b] = children.equal_range(tree[i]);
        for (auto it = a; it != b; ++it) tree.push_back(it->second);
    }
    return tree;
}

void end_tree(pid_t root) {
    // Listed before the signal: once the root has ended, its children get another parent and could
    // no longer be found from it.
    const auto tree = process_tree(root);
    kill(root, SIGTERM);
    const auto deadline = Clock::now() + 10s;
    int status = 0;
    // waitpid gives 0 while the root is still running. Its PID, or -1 when there is nothing to
    // wait for, ends the loop early.
    while (waitpid(root, &status, WNOHANG) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // Ends the descendants that outlived the root, and the root itself if it did not end within
    // the ten seconds.
    for (pid_t pid : tree) kill(pid, SIGKILL);
    waitpid(root, &status, WNOHANG);
}

// ---- Memory.

struct TreeMemory {
    // The number of different page frames times the page size.
    std::uint64_t unique_bytes = 0;
    // The sum over the processes. PSS divides a page among all that map it, also those outside the
    // tree, so unlike unique_bytes it depends on what else is running.
    std::uint64_t pss_bytes = 0;
    // The number of different swap slots times the page size; not part of unique_bytes.
    std::uint64_t swapped_bytes = 0;
    // False when the kernel hid the frame numbers, which makes unique_bytes meaningless.
    bool frames_visible = true;
    std::vector<std::string> processes;  // "name pid: PSS"
};

// The value of one line, such as "Pss:   1234 kB", without its unit; 0 if the process has ended or
// has no such line.
std::uint64_t smaps_rollup_kb(pid_t pid, const std::string& key) {
    std::istringstream in(read_text(fmt::format("/proc/{}/smaps_rollup", pid)));
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the match, so "Pss" does not pick up "Pss_Anon:". stoull skips the
        // leading spaces and stops at the unit.
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
    }
    return 0;
}

// Adds the frames (and swap slots) of every resident page of `pid` to the sets. Only mappings
// with resident or swapped pages are read, so vast reserved address ranges cost nothing.
void collect_frames(pid_t pid, std::unordered_set<std::uint64_t>& frames,
                    std::unordered_set<std::uint64_t>& swap_slots) {
    int pagemap = open(fmt::format("/proc/{}/pagemap", pid).c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::istringstream smaps(read_text(fmt::format("/proc/{}/smaps", pid)));
    std::string line;
    std::uint64_t start = 0, end = 0;
    std::vector<std::uint64_t> entries;
    // Tells a mapping's first line, "7f00-7f10 r--p ...", from the lines about it, such as "Rss: 4
    // kB": only the former has hexadecimal digits alone up to a dash that comes before the first
    // space.
    auto header = [](const std::string& l) {
        auto dash = l.find('-');
        auto space = l.find(' ');
        return dash != std::string::npos && space != std::string::npos && dash < space &&
               std::all_of(l.begin(), l.begin() + static_cast<long>(dash), ::isxdigit);
    };
    // Totals of the mapping being read. They come after its header line, so flush can handle a
    // mapping only when the next header or the end of the text is reached.
    std::uint64_t rss = 0, swap = 0;
    auto flush = [&] {
        if (end <= start || (rss == 0 && swap == 0)) return;
        const std::uint64_t count = (end - start) / page;
        // At most 65536 entries of 8 bytes, 512 KiB, are read at a time. With 4 KiB pages that
        // covers 256 MiB of addresses; a larger mapping takes several turns.
        entries.resize(std::min<std::uint64_t>(count, 1 << 16));
        for (std::uint64_t done = 0; done < count;) {
            const std::uint64_t n = std::min<std::uint64_t>(count - done, entries.size());
            // The file holds one 8-byte entry for each virtual page: with 4 KiB pages, address
            // 0x2000 is page 2 and its entry is at offset 16.
            const off_t offset = static_cast<off_t>((start / page + done) * 8);
            ssize_t got = pread(pagemap, entries.data(), n * 8, offset);
            // The process may have ended or the range may have no entries. What was read up to
            // here stays in the sets.
            if (got <= 0) break;
            for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(got) / 8; ++i) {
                const std::uint64_t e = entries[i];
                // Bit 63 marks a page present in memory, and the low 55 bits then hold its frame
                // number.
                if (e & (1ULL << 63)) {
                    const std::uint64_t pfn = e & ((1ULL << 55) - 1);
                    frames.insert(pfn);
                } else if (e & (1ULL << 62)) {
                    // For a page in swap, marked by bit 62, the same low bits hold the swap area
                    // and the offset in it. They serve only to tell slots apart.
                    swap_slots.insert(e & ((1ULL << 55) - 1));
                }
            }
            done += static_cast<std::uint64_t>(got) / 8;
        }
    };
    while (std::getline(smaps, line)) {
        if (header(line)) {
            // Must come before the new range is read: flush works with the start, end and totals
            // of the previous mapping.
            flush();
            rss = swap = 0;
            std::sscanf(line.c_str(), "%lx-%lx", &start, &end);
        } else if (line.rfind("Rss:", 0) == 0) {
            rss = std::stoull(line.substr(4));
        } else if (line.rfind("Swap:", 0) == 0) {
            // The colon keeps "SwapPss:" from matching.
            swap = std::stoull(line.substr(5));
        }
    }
    // No header follows the last mapping, so it is handled here.
    flush();
    close(pagemap);
}

// Reads the processes one after another while they run. One pair of sets serves the whole tree, so
// a page found in two of its processes is still counted once, whereas the PSS values are simply
// added.
TreeMemory measure_memory(pid_t root) {
    TreeMemory m;
    std::unordered_set<std::uint64_t> frames, swap_slots;
    for (pid_t pid : process_tree(root)) {
        auto s = proc_stat(pid);
        // Ended since the tree was listed.
        if (!s) continue;
        const std::uint64_t pss = smaps_rollup_kb(pid, "Pss") * 1024;
        m.pss_bytes += pss;
        collect_frames(pid, frames, swap_slots);
        m.processes.push_back(fmt::format("{} {}: PSS {:.1f} MB", s->name, pid, pss / 1e6));
    }
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    m.unique_bytes = frames.size() * page;
    m.swapped_bytes = swap_slots.size() * page;
    // Without the privilege to see them, the kernel gives frame 0 for every present page, so the
    // set then holds that one value.
    if (frames.size() == 1 && frames.count(0)) m.frames_visible = false;
    return m;
}

// Adds up the CPU time of the living processes. For the root, the time of children it has already
// waited for is included, so a child of the root that ends between two readings does not take its
// time out of the total.
std::uint64_t tree_ticks(pid_t root) {
    std::uint64_t ticks = 0;
    for (pid_t pid : process_tree(root)) {
        if (auto s = proc_stat(pid)) ticks += s->ticks + (pid == root ? s->child_ticks : 0);
    }
    return ticks;
}

// ---- The X server and its windows.

int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// One connection to the X server, used to watch the windows of other programs. open() has to be
// checked first: the other methods use the connection without testing it.
class Screen {
  public:
    explicit Screen(const std::string& display) {
        display_ = XOpenDisplay(display.c_str());
        // Xlib's default handler ends the program on an error. Windows of other programs can
        // vanish between two calls here, so errors are ignored and the failed calls are noticed by
        // their results.
        XSetErrorHandler(ignore_x_errors);
    }
    ~Screen() {
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }

    // A viewable top-level window of process `pid` with this title.
    std::optional<Window> find(pid_t pid, const std::string& title) {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        // Only direct children of the root window are looked at. This server runs no window
        // manager that would put the windows into frames, so that is where top-level windows are.
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                        &count)) {
            return std::nullopt;
        }
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes a{};
            // Also skips a window destroyed since the list was made, since the call then fails.
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) {
                continue;
            }
            // The title alone would not do: a window of another process may have the same one.
            if (window_pid(children[i]) != pid) continue;
            if (window_title(children[i]) == title) found = children[i];
        }
        // The list belongs to the caller and is null when there are no windows.
        if (children) XFree(children);
        return found;
    }

    // The window shows more than one colour: its page is drawn, not only its background.
    bool drawn(Window w) {
        XWindowAttributes a{};
        // XGetImage fails on a window that is not viewable, so that is checked first.
        if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) return false;
        XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (!image) return false;
        // The top left pixel is the reference, and one sampled pixel that differs is enough.
        const unsigned long first = XGetPixel(image, 0, 0);
        bool varied = false;
        // Every second pixel of every second row, a quarter of them, keeps the polling cheap. The
        // break leaves only the inner loop; `varied` in the condition ends the outer one.
        for (int y = 0; y < a.height && !varied; y += 2) {
            for (int x = 0; x < a.width; x += 2) {
                if (XGetPixel(image, x, y) != first) {
                    varied = true;
                    break;
                }
            }
        }
        XDestroyImage(image);
        return varied;
    }

    // False also for a destroyed window, so waiting for this to turn false covers a window that is
    // hidden as well as one that is gone.
    bool viewable(Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
    }

    // What a window manager sends when the user clicks the window's close button.
    void request_close(Window w) {
        // A request, not a kill: the program receives it as a WM_DELETE_WINDOW message and decides
        // itself what closing means.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window.
        XSendEvent(display_, w, False, NoEventMask, &event);
        // Nothing here waits for an answer, so without the flush the request could stay in Xlib's
        // buffer.
        XFlush(display_);
    }

  private:
    // Gives 0 when the window does not carry the property, which matches no started program.
    pid_t window_pid(Window w) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        pid_t pid = 0;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), 0, 1,
                               False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
            data && n == 1) {
            // Xlib delivers 32-bit items as an array of unsigned long, which is 8 bytes wide on
            // 64-bit Linux, so the value is read as that type.
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data) XFree(data);
        return pid;
    }
    std::string window_title(Window w) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::string title;
        // The length is counted in units of 4 bytes, so at most 1024 bytes of the title are read.
        // The items are single bytes, which makes n the length of the text.
        if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 256,
                               False, XInternAtom(display_, "UTF8_STRING", False), &type, &format,
                               &n, &after, &data) == Success &&
            data) {
            title.assign(reinterpret_cast<char*>(data), n);
        }
        if (data) XFree(data);
        return title;
    }

    Display* display_ = nullptr;
};

// Polls `done` every few milliseconds until it holds or `limit` passes.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

// ---- One measured start.

struct Options {
    // The numbers are positive: main refuses 0, negative values and text that does not begin with
    // a number.
    int idle_seconds = 60;
    int settle_seconds = 10;
    int rounds = 1;
    bool keep = false;
};

// The result of one start. An optional figure stays empty when the shape does not include its step
// or the step failed, and median_of then leaves it out. The notes are printed with the round.
struct Figures {
    TreeMemory memory;
    // Percent of one core, so a tree busy on several cores can go above 100.
    double idle_cpu_percent = 0;
    std::optional<double> first_window_s;
    std::optional<double> second_launch_s;
    std::optional<double> second_launch_peak_mib;
    std::vector<std::string> notes;
};

// Which program is started and which steps measure() takes with it.
enum class Shape { Baseline, ProgramSettings, ProgramNoWindow };

struct Desktop {
    std::string display;
    fs::path tirva;
    fs::path bare;
};

// The surroundings of one measured start: a temporary folder, an environment that points into it,
// and a session bus. The measured program must be ended before this object goes, because the
// destructor stops the bus and removes the folders.
class Start {
  public:
    Start(const Desktop& desktop, const std::string& name) : desktop_(desktop) {
        // An array and not a literal, because mkdtemp writes the chosen name into it.
        char pattern[] = "/tmp/tirva-footprint-XXXXXX";
        dir_ = mkdtemp(pattern);
        for (const char* sub : {"home", "home/.config", "home/.local/share", "home/.cache",
                                "home/.local/state", "runtime"}) {
            fs::create_directories(dir_ / sub);
        }
        // The runtime folder must be accessible to its owner alone, as the XDG rules ask.
        chmod((dir_ / "runtime").c_str(), 0700);
        log_ = dir_ / (name + ".log");
        env_ = current_env();
        // Without these two the programs can reach neither the caller's Wayland session, which GTK
        // would prefer to X11, nor the caller's session bus, where a running instance could take
        // over the launch.
        env_.erase("WAYLAND_DISPLAY");
        env_.erase("DBUS_SESSION_BUS_ADDRESS");
        env_["HOME"] = (dir_ / "home").string();
        env_["XDG_CONFIG_HOME"] = (dir_ / "home/.config").string();
        env_["XDG_DATA_HOME"] = (dir_ / "home/.local/share").string();
        env_["XDG_CACHE_HOME"] = (dir_ / "home/.cache").string();
        env_["XDG_STATE_HOME"] = (dir_ / "home/.local/state").string();
        env_["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
        env_["DISPLAY"] = desktop.display;
        // Keeps GTK from loading its accessibility bridge.
        env_["NO_AT_BRIDGE"] = "1";
        env_["TIRVA_LOG_STYLE"] = "never";
        // Comes last: the bus is started with the finished environment, and its address is then
        // added for the programs.
        start_bus();
    }
    ~Start() {
        // -1 means that no bus was started; handed to kill() it would address every process.
        if (bus_ > 0) end_tree(bus_);
        std::error_code ignored;
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not end the program from a destructor.
        fs::remove_all(dir_, ignored);
    }

    const Env& env() const { return env_; }
    const fs::path& log() const { return log_; }

  private:
    static Env current_env() {
        Env env;
        for (char** e = environ; *e; ++e) {
            std::string line(*e);
            // Splits at the first equals sign, since a value may contain more: "A=b=c" gives A and
            // "b=c".
            auto eq = line.find('=');
            if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return env;
    }

    void start_bus() {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        // --nofork keeps the daemon in the process started here, so that bus_ is its PID.
        // --print-address=1 makes it write its address to standard output, which is the pipe.
        bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env_,
                     dir_ / "bus.log", out[1]);
        // As long as this end stayed open, a daemon that ended early would not show up as the end
        // of the pipe.
        close(out[1]);
        std::string line;
        char buffer[512];
        pollfd p{out[0], POLLIN, 0};
        // The address may arrive in pieces, so it is read up to the newline. Each wait is limited
        // to 30 seconds.
        while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        env_["DBUS_SESSION_BUS_ADDRESS"] = line.substr(0, line.find('\n'));
    }

    const Desktop& desktop_;
    fs::path dir_;
    fs::path log_;
    Env env_;
    pid_t bus_ = -1;
};

// The status is the exit code, or 128 plus the signal number; it stays -1 when the launch did not
// end in time.
struct SecondLaunch {
    double seconds = 0;
    double peak_mib = 0;
    int status = -1;
};

// Runs the same command in the same environment as the first launch. The shared session bus is
// what lets it find the running instance, hand over and exit.
SecondLaunch second_launch(const std::vector<std::string>& argv, const Start& start) {
    SecondLaunch result;
    const auto t0 = Clock::now();
    pid_t pid = spawn(argv, start.env(), start.log());
    int status = 0;
    rusage usage{};
    const auto deadline = Clock::now() + 60s;
    pid_t done = 0;
    // wait4 returns the resource usage of this one child along with its status. Polling every
    // millisecond limits how exact the time is.
    while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    result.seconds = seconds_since(t0);
    // Still running after 60 seconds: it is ended with its children, and the status of -1 makes
    // the caller write a note.
    if (done != pid) {
        end_tree(pid);
        return result;
    }
    // As a shell reports it: ended by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Linux gives ru_maxrss in KiB.
    result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return result;
}

// The steps depend on their order: the first window is timed, the second launch finds the instance
// running, the welcome window is closed, and only then are memory and idle time read. A step that
// fails leaves a note and the rest goes on, except when the X display cannot be opened.
Figures measure(const Desktop& desktop, const Options& options, Shape shape) {
    const bool baseline = shape == Shape::Baseline;
    const std::string name = baseline ? "bare" : "tirva";
    Start start(desktop, name);
    Figures f;
    Screen screen(desktop.display);
    if (!screen.open()) {
        f.notes.push_back("cannot open the X display");
        return f;
    }
    const std::vector<std::string> argv = {baseline ? desktop.bare.string()
                                                    : desktop.tirva.string()};
    // The fresh home makes the program begin with its welcome window. The other title is the one
    // set in bare_view.c.
    const std::string first_title = baseline ? "Bare web view" : "Welcome to Tirva";

    const auto t0 = Clock::now();
    pid_t pid = spawn(argv, start.env(), start.log());
    std::optional<Window> first;
    if (wait_for([&] {
            // A window once found is kept, so later turns only check whether it is drawn.
            if (!first) first = screen.find(pid, first_title);
            return first && screen.drawn(*first);
        })) {
        f.first_window_s = seconds_since(t0);
    } else {
        f.notes.push_back(
            fmt::format("no \"{}\" window drawn; log: {}", first_title, start.log().string()));
    }

    // The second launch is also what brings up the settings window waited for below, so the shape
    // without a window has to do without it.
    if (shape != Shape::ProgramNoWindow) {
        SecondLaunch second = second_launch(argv, start);
        if (second.status == 0) {
            f.second_launch_s = second.seconds;
            f.second_launch_peak_mib = second.peak_mib;
        } else {
            f.notes.push_back(fmt::format("second launch ended with {}", second.status));
        }
    }
    if (shape == Shape::ProgramSettings) {
        std::optional<Window> settings;
        if (!wait_for([&] {
                if (!settings) settings = screen.find(pid, "Tirva Settings");
                return settings && screen.drawn(*settings);
            })) {
            f.notes.push_back("the settings window was not drawn");
        }
    }
    // Leaves the program with the settings window or with no window shown, depending on the shape.
    // The baseline keeps its only window.
    if (!baseline && first) {
        screen.request_close(*first);
        if (!wait_for([&] { return !screen.viewable(*first); })) {
            f.notes.push_back("the welcome window did not close");
        }
    }

    // Counted from the start of the program, not from the end of the steps above, so that all
    // shapes are read at the same age.
    const auto settled = t0 + std::chrono::seconds(options.settle_seconds);
    // If the steps took longer, the sleep below returns at once and the reading comes late; the
    // note tells the reader.
    if (Clock::now() > settled) {
        f.notes.push_back(
            fmt::format("the steps above took {:.1f} s, past the settle time", seconds_since(t0)));
    }
    std::this_thread::sleep_until(settled);
    const std::uint64_t ticks_before = tree_ticks(pid);
    const auto idle_from = Clock::now();
    f.memory = measure_memory(pid);
    // The memory reading runs here, not in the tree: the idle period starts before it only so
    // that it starts at the settle time.
    std::this_thread::sleep_until(idle_from + std::chrono::seconds(options.idle_seconds));
    const std::uint64_t ticks_after = tree_ticks(pid);
    const double idle_s = seconds_since(idle_from);
    // With 100 ticks to a second, 30 ticks over 60 seconds are 0.3 s of CPU time, which is 0.50 %.
    f.idle_cpu_percent = 100.0 * static_cast<double>(ticks_after - ticks_before) /
                         static_cast<double>(sysconf(_SC_CLK_TCK)) / idle_s;
    if (options.keep) fmt::print("log of this start: {}\n", start.log().string());
    // Before `start` goes out of scope, while the program's bus and folders still exist.
    end_tree(pid);
    return f;
}

// ---- The tables.

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// `get` returns an optional figure of one run. Empty ones are left out and not counted as 0, and
// with no value at all the result is empty too.
template <class Get>
std::optional<double> median_of(const std::vector<Figures>& runs, Get get) {
    std::vector<double> values;
    for (const auto& r : runs) {
        if (auto v = get(r)) values.push_back(*v);
    }
    if (values.empty()) return std::nullopt;
    return median(values);
}

std::string ratio(std::optional<double> ours, std::optional<double> base) {
    // An idle baseline can use no measurable CPU time, so a base of 0 gives a dash in place of a
    // division by zero.
    if (!ours || !base || *base <= 0) return "-";
    return fmt::format("{:.2f}", *ours / *base);
}

std::string shown(std::optional<double> v, const char* format) {
    // fmt checks literal formats at compile time; one passed as a parameter has to be marked as
    // known only at run time.
    return v ? fmt::format(fmt::runtime(format), *v) : "-";
}

int usage() {
    fmt::print(stderr,
               "usage: footprint [--idle SECONDS] [--settle SECONDS] [--rounds N] [--keep-logs]\n"
               "  --idle    idle period over which the CPU time is taken (default 60)\n"
               "  --settle  time from the start to the memory reading and the idle period's "
               "start (default 10)\n"
               "  --rounds  turns of the three starts; figures are the medians (default 1)\n");
    // The exit status for wrong arguments; 1 is used when the surroundings do not allow a run.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the value and moves `i` past it. False when there is none or
        // when atoi does not give a positive number.
        auto number = [&](int& out) {
            if (i + 1 >= argc) return false;
            out = std::atoi(argv[++i]);
            return out > 0;
        };
        if (arg == "--idle") {
            if (!number(options.idle_seconds)) return usage();
        } else if (arg == "--settle") {
            if (!number(options.settle_seconds)) return usage();
        } else if (arg == "--rounds") {
            if (!number(options.rounds)) return usage();
        } else if (arg == "--keep-logs") {
            options.keep = true;
        } else {
            return usage();
        }
    }
    if (geteuid() != 0) {
        fmt::print(stderr, "footprint: run as root: unique memory reads page frame numbers\n");
        return 1;
    }

    Desktop desktop;
    desktop.tirva = fs::path(TIRVA_BINARY_DIR) / "tirva";
    desktop.bare = fs::path(BENCH_BARE_VIEW);

    // One private X server for the whole run.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;
    // Both ends of the pipe close at an exec. This copy, numbered 3 or higher to stay clear of the
    // standard streams, does not, so it is the only one Xvfb inherits.
    int write_end = fcntl(fds[1], F_DUPFD, 3);
    close(fds[1]);
    pid_t xvfb = fork();
    if (xvfb == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        const std::string fd = std::to_string(write_end);
        // With -displayfd the server picks a free display number itself and writes it to the pipe.
        // -noreset keeps it from resetting when its last client leaves, as happens between two
        // starts.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Closed before anything else is started, so later children do not inherit it and the pipe
    // ends if Xvfb does.
    close(write_end);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads the number digit by digit up to the newline, waiting at most 30 seconds for each byte.
    while (poll(&p, 1, 30000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        fmt::print(stderr, "footprint: Xvfb did not start\n");
        return 1;
    }
    desktop.display = ":" + number;

    fmt::print("footprint: {} round(s); memory {} s after each start, idle CPU from {} to {} s\n",
               options.rounds, options.settle_seconds, options.settle_seconds,
               options.settle_seconds + options.idle_seconds);
    fmt::print("load average at the start: {} ({} cores)\n", load_average(),
               std::thread::hardware_concurrency());
    // Shows the lines at once even when the output goes to a file; a run can take minutes.
    std::fflush(stdout);

    std::vector<Figures> base, settings, none;
    for (int round = 0; round < options.rounds; ++round) {
        for (Shape shape : {Shape::ProgramSettings, Shape::Baseline, Shape::ProgramNoWindow}) {
            Figures f = measure(desktop, options, shape);
            for (const auto& note : f.notes) fmt::print("note: {}\n", note);
            const char* what = shape == Shape::Baseline ? "bare baseline"
                               : shape == Shape::ProgramSettings
                                   ? "Tirva, settings window shown + hidden indicator"
                                   : "Tirva, no window shown, hidden indicator only";
            fmt::print("round {}, {}: unique {:.1f} MB, PSS {:.1f} MB, idle CPU {:.2f} %\n",
                       round + 1, what, f.memory.unique_bytes / 1e6, f.memory.pss_bytes / 1e6,
                       f.idle_cpu_percent);
            for (const auto& line : f.memory.processes) fmt::print("    {}\n", line);
            if (!f.memory.frames_visible) fmt::print("note: page frames not visible\n");
            if (f.memory.swapped_bytes) {
                fmt::print("note: {:.1f} MB swapped out\n", f.memory.swapped_bytes / 1e6);
            }
            std::fflush(stdout);
            (shape == Shape::Baseline          ? base
             : shape == Shape::ProgramSettings ? settings
                                               : none)
                .push_back(std::move(f));
        }
    }
    // The server is ended only after the last start, since all of them use it.
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);

    auto unique = [](const Figures& f) -> std::optional<double> {
        // Memory is given in MB of 1000000 bytes; only the peak of the second launch is in MiB.
        return f.memory.unique_bytes / 1e6;
    };
    auto pss = [](const Figures& f) -> std::optional<double> { return f.memory.pss_bytes / 1e6; };
    auto cpu = [](const Figures& f) -> std::optional<double> { return f.idle_cpu_percent; };
    auto window = [](const Figures& f) { return f.first_window_s; };
    auto launch = [](const Figures& f) { return f.second_launch_s; };
    auto peak = [](const Figures& f) { return f.second_launch_peak_mib; };

    // The baseline has a single shape, so its medians serve both program shapes in the table.
    const auto b_unique = median_of(base, unique), b_pss = median_of(base, pss),
               b_cpu = median_of(base, cpu), b_window = median_of(base, window),
               b_launch = median_of(base, launch), b_peak = median_of(base, peak);

    fmt::print("\n| figure | Tirva | bare baseline | ratio |\n|---|---|---|---|\n");
    for (auto [label, runs] : {std::pair{"settings window shown + hidden indicator", &settings},
                               std::pair{"no window shown, hidden indicator only", &none}}) {
        const auto u = median_of(*runs, unique), s = median_of(*runs, pss),
                   c = median_of(*runs, cpu);
        fmt::print("| unique memory, {} | {} | {} | {} |\n", label, shown(u, "{:.1f} MB"),
                   shown(b_unique, "{:.1f} MB"), ratio(u, b_unique));
        fmt::print("| summed PSS, {} | {} | {} | {} |\n", label, shown(s, "{:.1f} MB"),
                   shown(b_pss, "{:.1f} MB"), ratio(s, b_pss));
        fmt::print("| idle CPU, {} | {} | {} | {} |\n", label, shown(c, "{:.2f} % of a core"),
                   shown(b_cpu, "{:.2f} %"), ratio(c, b_cpu));
    }
    // Up to the first window both program shapes take the same steps, so their times are pooled:
    // three rounds give up to six values, against three for the baseline.
    std::vector<Figures> program = settings;
    program.insert(program.end(), none.begin(), none.end());
    const auto w = median_of(program, window);
    fmt::print("| time to the first window, drawn | {} | {} | {} |\n", shown(w, "{:.2f} s"),
               shown(b_window, "{:.2f} s"), ratio(w, b_window));
    // Only the shape with the settings window has a second launch.
    const auto l = median_of(settings, launch), pk = median_of(settings, peak);
    fmt::print("| second launch: hand over and exit | {}, peak {} | {}, peak {} | {} / {} |\n",
               shown(l, "{:.2f} s"), shown(pk, "{:.0f} MiB"), shown(b_launch, "{:.2f} s"),
               shown(b_peak, "{:.0f} MiB"), ratio(l, b_launch), ratio(pk, b_peak));
    fmt::print("\nload average at the end: {}\n", load_average());
    return 0;
}
