"""Device images built in a test's own folder with chosen CMake settings."""
import shutil
import subprocess
import sys


def configure(source, build, settings):
    """Configures a device build in `build` with -D`name`=`value` for each of `settings`."""
    args = ["cmake", "-S", str(source), "-B", str(build),
            "-DCMAKE_TOOLCHAIN_FILE=" + str(source / "cmake" / "arm-none-eabi.cmake"),
            "-DCMAKE_BUILD_TYPE=MinSizeRel"]
    args += [f"-D{name}={value}" for name, value in settings.items()]
    return subprocess.run(args, capture_output=True, text=True, timeout=240)


def image(source, work, name, settings):
    """Builds the image `name` afresh under `work`; its ELF path and its flash bytes."""
    build = work / name
    shutil.rmtree(build, ignore_errors=True)
    done = configure(source, build, settings)
    if done.returncode != 0:
        sys.exit(f"configuring {name} failed:\n{done.stdout}{done.stderr}")
    done = subprocess.run(["cmake", "--build", str(build), "--target", "pondus", "-j2"],
                          capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        sys.exit(f"building {name} failed:\n{done.stdout}{done.stderr}")
    return build / "pondus.elf", (build / "pondus.bin").read_bytes()


def differing_words(a, b):
    """The 4-byte aligned offsets where a and b differ, the tail of the longer one included."""
    common = min(len(a), len(b))
    words = {i - i % 4 for i in range(common) if a[i] != b[i]}
    words |= {i - i % 4 for i in range(common, max(len(a), len(b)))}
    return sorted(words)
