#include "hx711/hx711.h"

#include <stdio.h>
#include <string.h>

#include <limits>

#include "console/protocol.h"

char8 print_buffer1[100];

// Gain pulses sent after the 24 data pulses of every read: 1 (A/128), 2 (B/32) or 3 (A/64);
// 0 until the first set_gain with a supported gain.
static uint8 GAIN;
// Tare offset in raw counts, subtracted from every mean.
static int32_t OFFSET;
// Raw counts per unit, the divisor of get_units; +0.0 until set_scale.
static float SCALE;

void hx711_init(uint8 gain) {
  set_gain(gain);
}

int32_t is_ready(void) {
  return DOUT_Read() == 0 ? 1 : 0;
}

void set_gain(uint8 gain) {
  switch (gain) {
    case 128:
      GAIN = 1;
      break;
    case 64:
      GAIN = 3;
      break;
    case 32:
      GAIN = 2;
      break;
    default:
      break;
  }
  PD_SCK_Write(0);
  (void)read();
}

// Polls DOUT back to back until a result is ready. A chip that stays silent for about a second
// (unplugged, unpowered, DOUT held high) gets one notice on the console; the wait goes on, so a
// chip that comes back is read normally.
static void wait_until_ready(void) {
  uint32 polls = 0;
  while (is_ready() == 0) {
    if (polls < HX711_NOT_RESPONDING_POLLS) {
      ++polls;
      if (polls == HX711_NOT_RESPONDING_POLLS) {
        UART_UartPutString(pondus::console::NOT_RESPONDING_NOTICE.data());
      }
    }
  }
}

int32_t read(void) {
  wait_until_ready();

  // data[2] receives bits 23-16, data[1] bits 15-8, data[0] bits 7-0. Only the DOUT read and the
  // bit update sit inside each high phase: PD_SCK must never stay high long (60 us powers the
  // chip down).
  uint8 data[3] = {0, 0, 0};
  for (int byte = 2; byte >= 0; --byte) {
    for (int bit = 7; bit >= 0; --bit) {
      PD_SCK_Write(1);
      if (DOUT_Read() != 0) {
        data[byte] = static_cast<uint8>(data[byte] | (1U << bit));
      } else {
        data[byte] = static_cast<uint8>(data[byte] & ~(1U << bit));
      }
      PD_SCK_Write(0);
    }
  }

  // The pulse count of this read selects input and gain for the next conversion.
  for (uint8 pulse = 0; pulse < GAIN; ++pulse) {
    PD_SCK_Write(1);
    PD_SCK_Write(0);
  }

  // Two's complement to offset binary: invert the sign bit; the bytes are never sign-extended.
  data[2] = static_cast<uint8>(data[2] ^ 0x80U);
  const int32_t count =
      static_cast<int32_t>((static_cast<uint32>(data[2]) << 16) |
                           (static_cast<uint32>(data[1]) << 8) | static_cast<uint32>(data[0]));

  // The echo runs only after the last pulse: the console may wait for room, PD_SCK is low by now.
  UART_UartPutString(pondus::console::COUNT_LABEL.data());
  snprintf(print_buffer1, sizeof print_buffer1, pondus::console::RAW_COUNT_FORMAT,
           static_cast<long>(count));
  UART_UartPutString(print_buffer1);
  return count;
}

int32_t read_average(uint8 times) {
  // Raw counts are at most 16777215, so an unsigned 32-bit sum holds even 255 of them
  // (4278190080 < 2^32) and the quotient is the floor mean for every sample count.
  uint32 sum = 0;
  for (int i = 0; i < times; ++i) {
    sum += static_cast<uint32>(read());
  }
  if (times == 0) {
    return 0;
  }
  return static_cast<int32_t>(sum / times);
}

double get_value(uint8 times) {
  const int32_t mean = read_average(times);
  // The difference is formed in 64 bits: exact for every offset, no signed overflow.
  return static_cast<double>(static_cast<int64_t>(mean) - static_cast<int64_t>(OFFSET));
}

// +0.0 or -0.0, told from the bits: no floating-point comparison routine on the device.
template <typename Float, typename Bits>
static bool zero_bits(Float x) {
  Bits bits = 0;
  memcpy(&bits, &x, sizeof bits);
  return static_cast<Bits>(bits << 1) == 0;
}
static bool is_zero(double x) {
  return zero_bits<double, uint64_t>(x);
}
static bool is_zero(float x) {
  return zero_bits<float, uint32>(x);
}

float get_units(uint8 times) {
  const double value = get_value(times);
  if (is_zero(value) && is_zero(SCALE)) {
    // 0 / 0 is invalid: its quiet NaN has a clear sign bit on the device, but a host's FPU may
    // set it (x86 does), so give the device's NaN on every build.
    return std::numeric_limits<float>::quiet_NaN();
  }
  // Divide in double precision, then round once to single precision.
  return static_cast<float>(value / static_cast<double>(SCALE));
}

void tare(uint8 times) {
  const double sum = read_average(times);
  set_offset(static_cast<int32_t>(sum));
}

void set_scale(float scale) {
  SCALE = scale;
}

void set_offset(int32_t offset) {
  OFFSET = offset;
}

void power_down(void) {
  PD_SCK_Write(0);
  PD_SCK_Write(1);
}

void power_up(void) {
  PD_SCK_Write(0);
}
