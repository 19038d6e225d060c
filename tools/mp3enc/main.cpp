// mp3enc: command-line MP3 encoder on libomx_mp3enc_tavo.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "args.h"
#include "common.h"
#include "demo.h"
#include "encode.h"
#include "progress.h"

#ifndef MP3ENC_VERSION
#define MP3ENC_VERSION "0.0.0"
#endif

using namespace mp3enc;

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

int write_demo(const std::string &path) {
    std::vector<uint8_t> wav = demo_wav();
    FILE *f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "mp3enc: %s: cannot create: %s\n", path.c_str(), std::strerror(errno));
        return kExitOutput;
    }
    bool ok = std::fwrite(wav.data(), 1, wav.size(), f) == wav.size();
    ok = (f == stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "mp3enc: %s: write failed: %s\n", path.c_str(), std::strerror(errno));
        if (path != "-") std::remove(path.c_str());
        return kExitOutput;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    std::string why;
    if (!parse_args(argc, argv, &opt, &why)) {
        std::fprintf(stderr, "mp3enc: %s\n", why.c_str());
        return kExitUsage;
    }
    if (opt.help) {
        print_help("mp3enc");
        return kExitOk;
    }
    if (opt.version) {
        std::printf("mp3enc %s (libomx_mp3enc_tavo)\n", MP3ENC_VERSION);
        return kExitOk;
    }
    if (!opt.write_demo.empty()) return write_demo(opt.write_demo);

    std::vector<Job> jobs;
    if (opt.demo) {
        Job j;
        j.memory = demo_wav();
        j.label = "demo";
        j.output = opt.output;
        jobs.push_back(std::move(j));
        opt.verbose = true;
    } else {
        for (const std::string &in : opt.inputs) {
            Job j;
            j.input = in;
            j.label = in == "-" ? "stdin" : in;
            j.output = opt.out_dir.empty() ? opt.output : output_in_dir(opt.out_dir, in);
            jobs.push_back(std::move(j));
        }
    }
    if (!opt.out_dir.empty()) {
        struct stat st;
        if (::stat(opt.out_dir.c_str(), &st) != 0) {
            if (::mkdir(opt.out_dir.c_str(), 0777) != 0) {
                std::fprintf(stderr, "mp3enc: %s: cannot create directory: %s\n", opt.out_dir.c_str(),
                             std::strerror(errno));
                return kExitOutput;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "mp3enc: %s: not a directory\n", opt.out_dir.c_str());
            return kExitOutput;
        }
    }

    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, reported
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);

    const bool tty = isatty(STDERR_FILENO);
    Progress progress(!opt.quiet && tty, !opt.quiet && (tty || opt.verbose));

    unsigned workers = opt.jobs > 0 ? static_cast<unsigned>(opt.jobs) : std::max(1u, std::thread::hardware_concurrency());
    workers = std::min<unsigned>(workers, static_cast<unsigned>(jobs.size()));

    std::vector<JobResult> results(jobs.size());
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable cv;
    size_t finished = 0;
    auto worker = [&]() {
        for (;;) {
            size_t i = next++;
            if (i >= jobs.size()) return;
            JobResult r = encode_job(opt, jobs[i], &progress, &g_stop);
            if (r.code != 0)
                progress.error("mp3enc: " + r.file + ": " + r.error);
            else
                progress.note(r.summary);
            std::lock_guard<std::mutex> lock(mutex);
            results[i] = std::move(r);
            ++finished;
            cv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t) threads.emplace_back(worker);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (finished < jobs.size()) {
            cv.wait_for(lock, std::chrono::milliseconds(250));
            lock.unlock();
            progress.draw();
            lock.lock();
        }
    }
    for (std::thread &t : threads) t.join();
    progress.finish();

    for (const JobResult &r : results)
        if (r.code != 0) return r.code;
    return kExitOk;
}
