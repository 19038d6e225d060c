// mp3enc: command-line MP3 encoder on libomx_mp3enc_tavo.
#include <pthread.h>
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
#include "decode.h"
#include "demo.h"
#include "encode.h"
#include "id3.h"
#include "mp3_stream.h"
#include "output.h"
#include "progress.h"
#include "stop.h"
#include "text.h"

#ifndef MP3ENC_VERSION
// Fallback for builds that define no version of their own.
#define MP3ENC_VERSION "0.0.0"
#endif

using namespace mp3enc;

namespace {

int write_demo(const std::string &path) {
    std::vector<uint8_t> wav = demo_wav();
    try {
        Output out(path);
        out.open();
        out.write(wav.data(), wav.size());
        out.commit();
    } catch (const ToolError &e) {
        if (*e.what())
            std::fprintf(stderr, "mp3enc: %s: %s\n", path == "-" ? "stdout" : printable(path).c_str(), e.what());
        return e.code;
    }
    return kExitOk;
}

// The folders of an -o DIR that do not exist yet, made outermost first and
// listed in *made so that the ones left empty can go again.
bool make_dirs(const std::string &dir, std::vector<std::string> *made) {
    // Filled innermost first while walking up to the first folder that exists. With only "a"
    // present, "a/b//c" gives "a/b//c" and then "a/b", since runs of slashes are skipped as one.
    std::vector<std::string> missing;
    std::string p = dir;
    while (!p.empty() && p != "/" && p != ".") {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                std::fprintf(stderr, "mp3enc: %s: not a directory\n", p.c_str());
                return false;
            }
            break;
        }
        missing.push_back(p);
        size_t slash = p.find_last_of('/');
        while (slash != std::string::npos && slash > 0 && p[slash - 1] == '/') --slash;
        p = slash == std::string::npos ? "" : p.substr(0, slash);
    }
    // Backwards, because mkdir needs the parent to exist. EEXIST counts as success: a trailing
    // slash lists the same folder twice ("a/b/" and "a/b"), and another process may have made it
    // since the stat.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "mp3enc: %s: cannot create directory: %s\n", it->c_str(), std::strerror(errno));
            // Innermost first, as rmdir takes only empty folders.
            for (auto m = made->rbegin(); m != made->rend(); ++m) ::rmdir(m->c_str());
            return false;
        }
        made->push_back(*it);
    }
    return true;
}

constexpr int64_t kMaxPicture = 16 << 20;

// The --ti file, read once: a JPEG or PNG image of bounded size.
bool load_picture(const std::string &file, Picture *pic) {
    auto fail = [&](const std::string &why) {
        std::fprintf(stderr, "mp3enc: %s: %s\n", printable(file).c_str(), why.c_str());
        return false;
    };
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("cover art must be a regular file");
    if (st.st_size > kMaxPicture)
        return fail("cover art of " + std::to_string(st.st_size) + " bytes (at most 16 MiB)");
    FILE *f = std::fopen(file.c_str(), "rb");
    if (!f) return fail(std::strerror(errno));
    pic->data.resize(static_cast<size_t>(st.st_size));
    size_t got = std::fread(pic->data.data(), 1, pic->data.size(), f);
    std::fclose(f);
    if (got != pic->data.size()) return fail("read error");
    pic->mime = image_type(pic->data);
    if (pic->mime.empty()) return fail("cover art is neither a JPEG nor a PNG image");
    return true;
}

std::vector<Job> make_jobs(Options *opt) {
    std::vector<Job> jobs;
    if (opt->demo) {
        Job j;
        j.memory = demo_wav();
        j.label = "demo";
        j.output = opt->output;
        jobs.push_back(std::move(j));
        opt->verbose = true;
        return jobs;
    }
    for (const std::string &in : opt->inputs) {
        Job j;
        j.input = in;
        j.label = in == "-" ? "stdin" : printable(in);
        j.output = opt->out_dir.empty() && !opt->nogap ? opt->output : output_in_dir(opt->out_dir, in);
        jobs.push_back(std::move(j));
    }
    return jobs;
}

// Runs the jobs on worker threads. A stop signal may reach any thread; the
// main thread passes it on to every worker until all have ended, so that a
// worker blocked in a read or write returns EINTR and sees it.
std::vector<JobResult> run_jobs(const Options &opt, std::vector<Job> &jobs, Progress *progress) {
    unsigned workers = opt.jobs > 0 ? static_cast<unsigned>(opt.jobs) : std::max(1u, std::thread::hardware_concurrency());
    workers = std::min<unsigned>(workers, static_cast<unsigned>(jobs.size()));
    if (opt.nogap) workers = 1;  // one stream, its tracks in order
    std::vector<JobResult> results(jobs.size());
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable cv;
    unsigned running = workers;
    auto worker = [&]() {
        if (opt.nogap) {
            results = encode_nogap(opt, jobs, progress);
            next = jobs.size();
        }
        for (size_t i; (i = next++) < jobs.size() && stop_signal() == 0;) {
            JobResult r = encode_job(opt, jobs[i], progress);
            progress->job_ended();
            if (r.code != 0 && !r.error.empty())
                progress->error("mp3enc: " + r.file + ": " + r.error);
            else if (r.code == 0)
                progress->summary(r.stats, r.summary);
            results[i] = std::move(r);
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        cv.notify_all();
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t) threads.emplace_back(worker);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            cv.wait_for(lock, std::chrono::milliseconds(100));
            if (stop_signal() != 0)
                for (std::thread &t : threads) pthread_kill(t.native_handle(), stop_signal());
            lock.unlock();
            progress->draw();
            lock.lock();
        }
    }
    for (std::thread &t : threads) t.join();
    return results;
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
        std::printf("mp3enc %s (libomx_mp3enc_tavo %s)\n", MP3ENC_VERSION, mp3_enc_version());
        return kExitOk;
    }
    install_stop_handlers();
    if (!opt.write_demo.empty()) return write_demo(opt.write_demo);
    const bool tty = isatty(STDERR_FILENO);
    Progress progress(!opt.quiet && !opt.no_progress && tty, !opt.quiet && (tty || opt.verbose), !opt.quiet);
    progress.set_interval(opt.disptime);
    if (opt.decode) {
        const int code = decode_mp3(opt, &progress);
        return stop_signal() != 0 ? 128 + stop_signal() : code;
    }

    Picture picture;
    if (!opt.picture.empty() && !load_picture(opt.picture, &picture)) return kExitInput;
    std::vector<Job> jobs = make_jobs(&opt);
    // One input gets the cores; several share them through -j.
    if (opt.threads == 0)
        opt.threads = jobs.size() == 1 ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) : 1;
    for (Job &j : jobs) j.picture = opt.picture.empty() ? nullptr : &picture;
    std::vector<std::string> made;
    if (!opt.out_dir.empty() && !make_dirs(opt.out_dir, &made)) return kExitOutput;

    progress.set_jobs(jobs.size());
    std::vector<JobResult> results = run_jobs(opt, jobs, &progress);
    bool album_ok = !opt.album_gain || stop_signal() != 0 || write_album_gain(&results, &progress);
    progress.finish();
    // Folders made for -o that stayed empty go again (rmdir keeps others).
    for (auto m = made.rbegin(); m != made.rend(); ++m) ::rmdir(m->c_str());

    if (stop_signal() != 0) return 128 + stop_signal();
    for (const JobResult &r : results)
        if (r.code != 0) return r.code;
    return album_ok ? kExitOk : kExitOutput;
}
