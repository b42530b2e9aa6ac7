# Cross toolchain for the PSoC 4 BLE: GCC arm-none-eabi for a Cortex-M0 (Thumb, soft float),
# freestanding C++ (no exceptions, no RTTI, no thread-safe statics, no atexit destructors) and
# newlib-nano with float formatting. The image brings its own start-up (-nostartfiles).
#
# The flags the image cannot do without are not CMAKE_<LANG>_FLAGS_INIT, which a user's
# -DCMAKE_CXX_FLAGS=... replaces: the project adds PONDUS_DEVICE_COMPILE_OPTIONS and
# PONDUS_DEVICE_LINK_OPTIONS to every target (add_compile_options, add_link_options), so that
# flags given on the command line come on top of them.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m0)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy of the cross toolchain")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size of the cross toolchain")

# The compiler checks cannot link a program without a start-up: compile them into a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(PONDUS_CPU_FLAGS -mcpu=cortex-m0 -mthumb -mfloat-abi=soft)
set(PONDUS_DEVICE_COMPILE_OPTIONS
    ${PONDUS_CPU_FLAGS}
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections>
    $<$<COMPILE_LANGUAGE:C,CXX>:-fdata-sections>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-use-cxa-atexit>)
set(PONDUS_DEVICE_LINK_OPTIONS
    ${PONDUS_CPU_FLAGS} --specs=nano.specs "SHELL:-u _printf_float" -nostartfiles -Wl,--gc-sections)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
