// pondus-emu: the device image on the emulated PSoC 4 BLE, with the HX711 model on P2[4]/P2[5].
// The console goes to stdout byte for byte; --report FILE writes the run's figures as JSON.
// Exit status (tools/cli/cli.h): 0 a clean run; 1 the run failed (a model refused an access,
// a timing violation the scenario does not inject, a power-down, a configuration at main other
// than the design's, memory over its limits, a lost output, the host's memory used up); 2 a bad
// command line, image or output path, or a debugger's port that cannot be opened, refused before
// the run; 130 and 143 a SIGINT or SIGTERM stopped it (tools/cli/interrupt.h).
#include <arpa/inet.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "emu/chip.h"
#include "emu/design_check.h"
#include "emu/elf_image.h"
#include "emu/flash.h"
#include "emu/gdb_server.h"
#include "emu/machine.h"
#include "emu/swd_probe.h"
#include "tools/cli/cli.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/json.h"
#include "tools/cli/output.h"
#include "tools/cli/timed_capture.h"
#include "tools/pondus-emu/default_image.h"
#include "tools/run/report.h"
#include "tools/run/run_control.h"
#include "tools/run/scenario.h"

namespace {

using namespace pondus;

constexpr const char* PROGRAM = "pondus-emu";
constexpr uint32_t HEAP_LIMIT = 512;
constexpr uint32_t STACK_LIMIT = 2048;

constexpr const char* SUMMARY =
    "Runs the device image on an emulated PSoC 4 BLE (Cortex-M0) with the HX711 model on "
    "P2[4]/P2[5]; the console goes to stdout.";
constexpr const char* EPILOGUE =
    "A run fails (exit status 1) when a model refuses an access, when the firmware breaks one "
    "of the HX711's timing rules (a violation the scenario's own fault injects, like "
    "--dout-stuck-low's reads before ready, does not count), when the configuration at main "
    "is not the design's, when the heap or the stack outgrow their reservations, when the run "
    "does not end by its codes or readings within its bound, or when an output is lost. A run "
    "whose time limit comes before main is reached prints nothing and checks no configuration; "
    "nor does one that a debugger kills before main.";

tools::RunEnd run_end(emu::RunResult::End e, const tools::RunControl& control) {
  switch (e) {
    case emu::RunResult::End::CodesUsedUp:
      return tools::RunEnd::CodesUsedUp;
    case emu::RunResult::End::Seconds:
      return tools::RunEnd::Seconds;
    case emu::RunResult::End::Stopped:
      return control.stop() == tools::RunControl::Stop::Readings ? tools::RunEnd::Readings
                                                                 : tools::RunEnd::Seconds;
    case emu::RunResult::End::Error:
      return tools::RunEnd::Error;
  }
  return tools::RunEnd::Error;
}

// A whole number for an emulator option, in [min, max].
std::string whole(const std::string& v, uint64_t min, uint64_t max, uint32_t& out) {
  uint64_t n = 0;
  if (std::string e = tools::parse_whole(v, min, max, n); !e.empty()) return e;
  out = static_cast<uint32_t>(n);
  return "";
}

// Unicorn (2.0.1, as Debian ships it) reserves its code translator's buffer when its engine
// starts: one mapping of 1 GiB, readable, writable and executable (seen with strace). When that
// fails it prints "Could not allocate dynamic translator buffer" and ends the process itself.
// The same reservation tried first, with room for what the engine maps besides, tells whether
// it will fit.
constexpr size_t TRANSLATOR_BYTES = size_t{1} << 30;
constexpr size_t ENGINE_BYTES_BESIDES = size_t{64} << 20;

bool translator_fits() {
  const size_t n = TRANSLATOR_BYTES + ENGINE_BYTES_BESIDES;
  void* p =
      ::mmap(nullptr, n, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  ::munmap(p, n);
  return true;
}

// 127.0.0.0/8: reachable from this machine only.
bool loopback(const std::string& address) {
  in_addr a{};
  return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

int run(int argc, char** argv) {
  const emu::DefaultImage default_image = emu::default_image();
  std::string image_path = default_image.path;
  std::optional<std::string> report_path;
  std::optional<std::string> trace_path;
  std::optional<std::string> timed_capture_path;
  emu::MachineOptions options;
  uint64_t memory_checkpoint = 10;  // reading line at which the memory marks are noted
  std::optional<emu::GdbOptions> gdb;
  std::optional<emu::SwdProbeOptions> swd_probe;
  bool image_given = false;
  std::string gdb_listen = "127.0.0.1";
  bool gdb_limits = true;
  tools::Scenario scenario;
  tools::CommandLine cli{PROGRAM, "[options]", SUMMARY, tools::scenario_options(scenario),
                         "",      nullptr,     EPILOGUE};
  emu::DesignVariant variant;
  const std::vector<tools::Option> own = {
      {"--image", "ELF",
       "The device image to run. Default: in its build folder, the device build's image; "
       "installed, the image installed with it, ../share/pondus/pondus.elf from its own folder "
       "(so the prefix may move), and none when that is missing: it never runs a build tree's "
       "image. The last line of --help names the file.",
       [&](const std::string& v) {
         if (v.empty()) return std::string("the file name is empty");
         image_path = v;
         image_given = true;
         return std::string();
       },
       "pondus-emu:"},
      {"--report", "FILE",
       "Write the run's figures as JSON to FILE (docs/report.md): the simulator's report and "
       "the emulator's own figures (cycles, instructions, baud rate, memory peaks, the "
       "configuration at main).",
       [&](const std::string& v) {
         report_path = v;
         return std::string();
       }},
      {"--no-fast-paths", "",
       "Run every loop iteration on the core. By default loops that provably repeat are "
       "fast-forwarded with their cycles counted: the console, the cycles and the trace are "
       "the same either way.",
       [&](const std::string&) {
         options.fast_paths = false;
         return std::string();
       }},
      {"--trace", "FILE",
       "Write every PD_SCK edge, console FIFO write and change of the DOUT level the firmware "
       "reads to FILE, one a line: the cycle, the device time in ns, then \"sck 0|1\", "
       "\"fifo 0xNN\" or \"dout 0|1\"; the last line gives the run's cycles and instructions.",
       [&](const std::string& v) {
         trace_path = v;
         return std::string();
       }},
      {"--timed-capture", "FILE",
       "Also write the console to FILE as a timed capture: each character with the device time "
       "its stop bit ends on the line, one a line (seconds, then its byte in hex), as "
       "pondus-log --timed reads it.",
       [&](const std::string& v) {
         timed_capture_path = v;
         return std::string();
       }},
      {"--imo-error", "PPM",
       "The main oscillator runs PPM parts per million off the 48 MHz its trims select, "
       "-200000 to 200000 (a part outside its accuracy, or the trims of another part): the CPU, "
       "the delays and the console's line run that much fast or slow, while the configuration "
       "is still judged at 48 MHz. A terminal at 9600 baud garbles a line more than a few "
       "percent off.",
       [&](const std::string& v) {
         double ppm = 0;
         if (std::string e = tools::parse_decimal(v, ppm); !e.empty()) return e;
         if (ppm < -200000 || ppm > 200000 || ppm != std::floor(ppm)) {
           return tools::quote(v) + " is not a whole number from -200000 to 200000";
         }
         options.imo_error_ppm = static_cast<int32_t>(ppm);
         return std::string();
       }},
      {"--flash-branch-stall", "CYCLES",
       "Extra cycles for each taken branch, call or return into flash, 0 to 16 (default 0: "
       "the prefetch hides the wait states).",
       [&](const std::string& v) { return whole(v, 0, 16, options.flash_branch_stall); }},
      {"--memory-checkpoint", "N",
       "Reading line at which the heap and stack marks are noted in the report as well, so "
       "growth after it shows, 1 to 100000000 (default 10).",
       [&](const std::string& v) {
         uint64_t n = 0;
         std::string e = tools::parse_whole(v, 1, 100000000, n);
         if (e.empty()) memory_checkpoint = n;
         return e;
       }},
      {"--gdb", "PORT",
       "Serve the GDB remote protocol on PORT, 0 to 65535 (0: any free port, announced on "
       "stderr); the core starts halted at the reset vector and waits for the debugger. The "
       "console is written out at every line end.",
       [&](const std::string& v) {
         uint32_t n = 0;
         std::string e = whole(v, 0, 65535, n);
         gdb.emplace();
         gdb->port = static_cast<uint16_t>(n);
         return e;
       }},
      {"--swd-probe", "PATH",
       "Offer the chip's debug port through an emulated Bus Pirate on a pseudo-terminal linked "
       "at PATH, for OpenOCD's buspirate adapter (docs/flashing.md). The flash starts erased "
       "unless --image is given; the run ends when the board's run ends with no debugger on "
       "the line.",
       [&](const std::string& v) {
         if (v.empty()) return std::string("the path is empty");
         swd_probe.emplace();
         swd_probe->path = v;
         return std::string();
       }},
      {"--gdb-no-limits", "",
       "Give gdb any number of hardware breakpoints and watchpoints, of any length. By default "
       "the GDB server offers what the chip has: 4 breakpoint comparators for code in flash "
       "(breakpoints in SRAM are any number) and 2 watchpoint comparators, each on 1 to 32768 "
       "bytes, a power of two, aligned to its length; a session that keeps to them works on the "
       "board too.",
       [&](const std::string&) {
         gdb_limits = false;
         return std::string();
       }},
      {"--gdb-listen", "ADDR",
       "The IPv4 address the GDB server listens on (default 127.0.0.1: this machine only). "
       "The server has no authentication: on an address other machines reach (0.0.0.0, the "
       "machine's own), anyone who connects can read and write the emulated chip; a warning "
       "says so.",
       [&](const std::string& v) {
         in_addr a{};
         if (::inet_pton(AF_INET, v.c_str(), &a) != 1) {
           return tools::quote(v) + " is not an IPv4 address (such as 127.0.0.1)";
         }
         gdb_listen = v;
         return std::string();
       }},
      {"--pd-sck-strong", "",
       "The image was built with PONDUS_PD_SCK_STRONG_DRIVE: its design has PD_SCK driven "
       "strongly (drive mode 6) instead of through the pull resistors (mode 7).",
       [&](const std::string&) {
         variant.pd_sck_strong = true;
         return std::string();
       }},
      {"--mul-cycles", "N", "Cycles of MULS: 1 (fast multiplier, default) or 32.",
       [&](const std::string& v) {
         std::string e = whole(v, 1, 32, options.table.mul);
         if (e.empty() && options.table.mul != 1 && options.table.mul != 32) {
           e = tools::quote(v) + " is neither 1 nor 32";
         }
         return e;
       }},
  };
  cli.options.insert(cli.options.end(), own.begin(), own.end());

  const tools::CliResult parsed = tools::parse_command_line(cli, argc, argv);
  if (const auto status = tools::finish_parse(cli, parsed)) {
    // Which file this pondus-emu's default is, on a line of its own: the man page, made from the
    // build folder's --help, leaves it out (cmake/man-page.cmake).
    if (*status == 0 && parsed.action == tools::CliResult::Action::Help) {
      const std::string line =
          "This pondus-emu's default image: " +
          (default_image.path.empty()
               ? std::string("none (its own folder is unknown)")
               : default_image.path + (default_image.present ? "" : " (not there)")) +
          "\n";
      if (std::fputs(line.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        return tools::fail(PROGRAM, "writing standard output failed");
      }
    }
    return *status;
  }
  if (gdb && swd_probe) {
    return tools::refuse(PROGRAM, "--gdb and --swd-probe: one debugger at a time");
  }
  if (parsed.has("--gdb-listen") && !gdb) return tools::refuse(PROGRAM, "--gdb-listen needs --gdb");
  // A signal from here on ends the run at once, its files as they were.
  tools::handle_interrupts(tools::Interrupts::Abandon, PROGRAM);
  if (std::string e = tools::finish_scenario(scenario, parsed); !e.empty()) {
    return tools::refuse(PROGRAM, e);
  }

  // Everything that can be refused is settled before the image runs: the image, the outputs.
  if (!image_given && default_image.path.empty()) {
    return tools::refuse(
        PROGRAM, "no --image, and no installed image: pondus-emu cannot find its own folder");
  }
  if (!image_given && !default_image.present) {
    return tools::refuse(
        PROGRAM,
        default_image.installed
            ? "no --image, and no device image installed with pondus-emu (" + default_image.path +
                  "): build the device image before cmake --install, or give --image"
            : "no --image, and the device build's image is not there (" + default_image.path +
                  "): cmake --preset device && cmake --build --preset device");
  }
  emu::ElfImage image;
  try {
    image = emu::ElfImage::load(image_path);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return tools::refuse(
        PROGRAM, "--image: " + (what.rfind(image_path, 0) == 0 ? what : image_path + ": " + what));
  }
  std::vector<tools::NamedPath> inputs = tools::scenario_inputs(scenario);
  inputs.push_back({"the --image file", image_path});
  tools::Output report;
  if (report_path) {
    if (std::string e = report.open("--report", *report_path, inputs, {}); !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
  }
  tools::Output trace;
  if (trace_path) {
    if (std::string e = trace.open("--trace", *trace_path, inputs, {&report}); !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
    options.trace = [&trace](const emu::TraceEvent& e) {
      char line[64];
      const char* format = e.kind == emu::TraceEvent::Kind::PdSck ? "%llu %llu sck %u\n"
                           : e.kind == emu::TraceEvent::Kind::DoutSample
                               ? "%llu %llu dout %u\n"
                               : "%llu %llu fifo 0x%02x\n";
      const int n =
          std::snprintf(line, sizeof line, format, static_cast<unsigned long long>(e.cycle),
                        static_cast<unsigned long long>(e.ns), e.value);
      trace.write(std::string_view(line, static_cast<size_t>(n)));
    };
  }
  tools::Output timed_capture;
  if (timed_capture_path) {
    if (std::string e =
            timed_capture.open("--timed-capture", *timed_capture_path, inputs, {&report, &trace});
        !e.empty()) {
      return tools::refuse(PROGRAM, e);
    }
    timed_capture.write(tools::TIMED_CAPTURE_HEADER);
  }
  tools::Output console;
  if (std::string e = console.standard_output(inputs, {&report, &trace, &timed_capture});
      !e.empty()) {
    return tools::refuse(PROGRAM, e);
  }

  // The run's end: a timed run lets the line in progress finish; a ceiling is never passed.
  options.end_ns = static_cast<uint64_t>(std::llround(scenario.bound_seconds() * 1e9));
  const uint64_t grace_ns = scenario.end_seconds() ? tools::LINE_GRACE_NS : 0;
  std::optional<tools::RunControl> control(std::in_place, scenario.readings, grace_ns);
  std::optional<emu::MemoryMarks> memory_at_checkpoint;

  uint64_t bytes = 0;
  emu::Machine* running = nullptr;  // the machine the console's characters come from
  // With a debugger the console is written out at every line end (a reading line or a notice
  // ends with "\r"), so that it shows what the halted firmware has printed.
  const bool line_flushed = gdb.has_value();
  auto sink = [&](char c) {
    console.put(c);
    ++bytes;
    if (line_flushed && c == '\r') console.flush();
    if (timed_capture.is_open()) {
      timed_capture.write(tools::timed_capture_line(
          static_cast<double>(running->soc().uart().sent_ps()) * 1e-12, std::string_view(&c, 1)));
    }
  };

  // The chip's flash: the image in it (with the probe only when --image is given), kept across
  // every reset a debugger makes.
  emu::Flash flash;
  if (!swd_probe || image_given) {
    if (std::string e = flash.program_image(image.segments()); !e.empty()) {
      return tools::refuse(PROGRAM, "--image: " + image_path + ": " + e);
    }
  }
  options.flash = flash.bytes();

  // The board: the chip model on the wires and the machine. A debugger's reset builds it anew.
  // The chip sits behind the two lines (model/wires.h): the pins' drive modes and the loads.
  decltype(tools::make_chip(scenario)) chip;
  std::unique_ptr<emu::ChipWires> chip_wires;
  std::unique_ptr<model::ElectricalWires> wires;
  std::unique_ptr<emu::Machine> machine;
  bool built = false;  // a machine was made: what fails from here on fails the run
  const emu::ElfImage no_symbols;
  auto build_with = [&](emu::Uart::Sink board_sink, const emu::ElfImage& symbols,
                        const emu::MachineOptions& machine_options) -> emu::Machine& {
    machine.reset();
    wires.reset();
    chip_wires.reset();
    control.emplace(scenario.readings, grace_ns);
    memory_at_checkpoint.reset();
    emu::MachineOptions o = machine_options;
    o.on_limit = control->limit_hook();
    o.on_console = [&](char c) {
      const uint64_t before = control->readings();
      const bool stop = control->console(c);
      if (control->readings() != before && control->readings() == memory_checkpoint) {
        memory_at_checkpoint = machine->memory_marks();
      }
      // A lost output stops the run at its first failed write: nothing after it would arrive.
      return stop || !console.ok() || !trace.ok() || !timed_capture.ok();
    };
    chip = tools::make_chip(scenario);
    chip_wires = std::make_unique<emu::ChipWires>(*chip);
    wires = std::make_unique<model::ElectricalWires>(*chip_wires, scenario.electrical);
    machine = std::make_unique<emu::Machine>(symbols, wires.get(), std::move(board_sink), o);
    running = machine.get();
    built = true;
    return *machine;
  };
  // Under a debugger the flash holds what it programmed (gdb's `load`, the probe): the image's
  // symbols (main, CyDelay, the fault loop, the heap and the stack) count only while it holds
  // the image's bytes. Otherwise what hangs on them is not judged (the configuration at main).
  auto flash_holds_image = [&] {
    for (const emu::ElfSegment& seg : image.segments()) {
      if (!std::equal(seg.bytes.begin(), seg.bytes.end(), flash.bytes() + seg.load_address)) {
        return false;
      }
    }
    return !image.segments().empty();
  };
  bool image_symbols = true;  // the last board built ran with the image's symbols
  auto build = [&](emu::Uart::Sink board_sink) -> emu::Machine& {
    image_symbols = flash_holds_image();
    return build_with(std::move(board_sink), image_symbols ? image : no_symbols, options);
  };
  std::unique_ptr<emu::Chip> psoc;

  if (!translator_fits()) {
    return tools::out_of_memory(PROGRAM,
                                ": the emulator's code translator needs 1 GiB of address space "
                                "and what its engine maps besides (see ulimit -v)");
  }
  if (gdb && !loopback(gdb_listen)) {
    std::fprintf(stderr,
                 "%s: warning: the GDB server listens on %s, which other machines may reach: it "
                 "has no authentication, and whoever connects can read and write the emulated "
                 "chip\n",
                 PROGRAM, gdb_listen.c_str());
  }

  const auto t0 = std::chrono::steady_clock::now();
  emu::RunResult r;
  try {
    if (gdb) {
      gdb->address = gdb_listen;
      gdb->limits = gdb_limits;
      gdb->flash = &flash;
      r = emu::serve_gdb(*gdb, build, sink);
    } else if (swd_probe) {
      psoc = std::make_unique<emu::Chip>(flash, [&]() -> emu::Machine& {
        emu::MachineOptions o = options;
        psoc->configure(o);
        image_symbols = flash_holds_image();
        return build_with(sink, image_symbols ? image : no_symbols, o);
      });
      swd_probe->pause = [&console] { console.flush(); };
      r = emu::serve_swd_probe(*swd_probe, *psoc);
    } else {
      r = build(sink).run();
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // What the console had is written out; every file is left as it was.
    (void)console.finish();
    const std::string what = e.what();
    if (!built && gdb) {
      // The server could not start (its port taken): refused before the run, nothing written.
      return tools::refuse(PROGRAM, "--gdb " + std::to_string(gdb->port) + ": " + what);
    }
    if (!built && swd_probe) {
      // A message that names its own option (--swd-probe's link) stands alone.
      return tools::refuse(PROGRAM, what.rfind("--", 0) == 0 ? what : "--swd-probe: " + what);
    }
    return tools::fail(
        PROGRAM, std::string(built ? "the run stopped: " : "cannot start the emulated chip: ") +
                     what + "; no file written");
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // Everything that makes the run a failure, in the order it is reported.
  std::vector<std::string> errors;
  if (r.end == emu::RunResult::End::Error) errors.push_back(r.error);
  const model::TimingReport& t = chip->timing();
  for (std::string& e : tools::timing_failures(scenario, t))
    errors.push_back(std::move(e));
  for (std::string& e : tools::electrical_failures(wires->report()))
    errors.push_back(std::move(e));
  // A run whose time limit comes before main, or that a debugger killed before it, has no
  // configuration at main to check; under the probe the board may never have left the system
  // ROM (erased, or halted there); and while the flash holds what a debugger loaded instead of
  // the image, the image's main says nothing of it.
  const bool before_main = (!r.config.taken && (r.end == emu::RunResult::End::Seconds ||
                                                r.cut_short || swd_probe.has_value())) ||
                           !image_symbols;
  const std::vector<emu::ConfigItem> config =
      before_main ? std::vector<emu::ConfigItem>{} : emu::check_design(r.config, variant);
  for (const emu::ConfigItem& c : config) {
    if (!c.ok) {
      errors.push_back("configuration at main: " + c.name + " is " + c.actual +
                       ", the design has " + c.expected);
    }
  }
  if (r.memory.heap_peak_bytes > HEAP_LIMIT) {
    errors.push_back("heap peak " + std::to_string(r.memory.heap_peak_bytes) + " bytes over 512");
  }
  if (r.memory.stack_overflowed || r.memory.stack_peak_bytes > STACK_LIMIT) {
    errors.push_back("the stack reached the end of its 2048-byte reservation");
  }
  if (r.end == emu::RunResult::End::Seconds && !scenario.end_seconds()) {
    errors.push_back("the run did not end by its " +
                     std::string(scenario.readings ? "readings" : "codes") + " within " +
                     std::to_string(scenario.bound_seconds()) + " virtual seconds");
  }
  const bool lost = !console.ok() || !trace.ok() || !timed_capture.ok();
  if (std::string e = console.finish(); !e.empty()) {
    errors.push_back(e + ": the console is lost (the run stopped at the first failed write)");
  }
  if (timed_capture.is_open()) {
    if (std::string e = timed_capture.finish(); !e.empty()) errors.push_back(e);
  }
  if (trace.is_open()) {
    trace.write("end " + std::to_string(r.cycles) + " cycles " + std::to_string(r.instructions) +
                " instructions\n");
    if (std::string e = trace.finish(); !e.empty()) errors.push_back(e);
  }

  if (report.is_open()) {
    tools::RunFigures figures;
    figures.tool = PROGRAM;
    figures.end = lost ? tools::RunEnd::Error : run_end(r.end, *control);
    figures.device_ns = r.device_ns;
    figures.wall_seconds = wall;
    figures.readings = control->readings();
    figures.bytes = bytes;
    figures.dout_polls = machine->soc().gpio().dout_polls();
    figures.timing = &t;
    figures.lines = wires.get();
    figures.injected_violations = tools::injected_violations(scenario, t);
    figures.errors = errors;
    tools::Json j;
    j.begin_object();
    tools::write_run_fields(j, figures);
    j.field("image", image_path);
    j.field("cycles", r.cycles);
    j.field("instructions", r.instructions);
    j.field("cpu_hz", machine->soc().clocks().cpu_hz());
    j.field("flash_branch_stall", options.flash_branch_stall);
    j.field("mul_cycles", options.table.mul);
    j.field("imo_error_ppm", machine->soc().clocks().imo_error_ppm());
    j.field("uart_baud", machine->soc().uart().baud());
    j.field("uart_characters_queued", machine->soc().uart().queued());
    j.key("fast_paths").begin_object();
    j.field("on", options.fast_paths);
    j.field("skips", r.fast_paths.skips).field("iterations", r.fast_paths.iterations);
    j.field("cycles", r.fast_paths.cycles);
    j.end_object();
    auto marks = [&](const emu::MemoryMarks& m) {
      j.field("heap_peak_bytes", m.heap_peak_bytes).field("stack_peak_bytes", m.stack_peak_bytes);
    };
    j.key("memory").begin_object();
    marks(r.memory);
    j.field("static_ram_bytes", r.static_ram_bytes);
    j.field("heap_limit_bytes", HEAP_LIMIT).field("stack_limit_bytes", STACK_LIMIT);
    j.key("at_checkpoint");
    if (memory_at_checkpoint) {
      j.begin_object();
      j.field("reading", memory_checkpoint);
      marks(*memory_at_checkpoint);
      j.end_object();
    } else {
      j.null();
    }
    j.end_object();
    j.key("cydelay_cycles");
    if (r.cydelay_cycles) {
      j.value(*r.cydelay_cycles);
    } else {
      j.null();
    }
    j.key("config_at_main");
    if (!r.config.taken) {
      j.null();
    } else {
      j.begin_object();
      for (const emu::ConfigItem& c : config)
        j.field(c.name, c.actual_value);
      j.end_object();
    }
    j.end_object();
    report.write(j.str() + "\n");
    if (std::string e = report.finish(); !e.empty()) errors.push_back(e);
  }
  for (const std::string& e : errors)
    std::fprintf(stderr, "%s: %s\n", PROGRAM, e.c_str());
  return errors.empty() ? tools::EXIT_OK : tools::EXIT_RUN_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return tools::out_of_memory(PROGRAM, "");
  }
}
