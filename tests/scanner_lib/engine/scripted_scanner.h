// A scripted scanner for the scan loop: documents of known raw data, sent in chunks,
// with the misbehaviours a device can show switched on one at a time.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scanner_lib/engine/scanner_port.h"

namespace kx72 {

class ScriptedScanner : public ScannerPort {
  public:
    // Behaviour of the next scans.
    int documents = 1;                   // documents waiting at the input
    int line_width = 64;                 // pixels per scan line the status reports
    int lines = 40;                      // raw grey lines per side
    std::size_t chunk = 1000;            // bytes per image command
    std::size_t raw_capacity = 1 << 20;  // room the scan loop gets for a side
    int state_after_scan = 2;            // 7: position error, other values above 2: error
    int state_at_end = 0;                // state once the data are sent (0 or 6 are good)
    bool oversize_chunk = false;         // announces more than the room left
    bool busy_forever = false;           // stays in state 2 sending nothing
    bool rear_data_forever = false;      // keeps announcing rear data
    bool feeder = false;
    bool plus = false;
    bool cameras[2] = {true, true};
    int status_error = 0;  // a GetStatus result other than 1
    int micr_result = 1;
    std::string codeline = "<12345<";

    // What happened.
    int scans = 0;
    int recoveries = 0;

    int GetStatus(DeviceStatus* status) override {
        if (status_error != 0) return status_error;
        *status = Current();
        return 1;
    }
    int ReadMicr(int, char* out, int size, const Params&) override {
        if (micr_result != 1) return micr_result;
        std::snprintf(out, static_cast<std::size_t>(size), "%s", codeline.c_str());
        return 1;
    }
    void PrepareScan(const Params& local, const Params&, ScanSetup* setup) override {
        const bool colour = !IsGreyColours(local.COLOURS);
        setup->block[1] = static_cast<uint8_t>(colour ? 185 : local.COLOURS);
        setup->resx = 300;
        setup->resy = colour ? 600 : 300;
        setup->raw_capacity = raw_capacity;
        captured_[0] = local.Cameras[FRONTIMAGE] != 0;
        captured_[1] = local.Cameras[REARIMAGE] != 0;
    }
    int Scan(const ScanSetup&, DeviceStatus* status) override {
        ++scans;
        --documents;
        if (state_after_scan > 2) {
            *status = Current();
            status->bytes[1] = static_cast<uint8_t>(state_after_scan);
            return 1;
        }
        in_scan_ = true;
        for (int s = 0; s < 2; ++s) {
            data_[s].assign(static_cast<std::size_t>(line_width) * lines, 0);
            for (std::size_t i = 0; i < data_[s].size(); ++i) {
                data_[s][i] = static_cast<uint8_t>(40 + (i * 7 + s * 13) % 200);
            }
            sent_[s] = captured_[s] ? 0 : data_[s].size();
        }
        *status = Current();
        return 1;
    }
    int GetImage(int side, unsigned char* dest, std::size_t capacity, uint32_t* received,
                 DeviceStatus* status) override {
        const std::size_t left = data_[side].size() - sent_[side];
        const std::size_t announced = oversize_chunk ? capacity + 1 : std::min(chunk, left);
        *received = 0;
        if (announced > capacity) return -22;
        std::memcpy(dest, data_[side].data() + sent_[side], announced);
        sent_[side] += announced;
        *received = static_cast<uint32_t>(announced);
        *status = Current();
        return 1;
    }
    void Recover() override {
        ++recoveries;
        in_scan_ = false;
    }
    bool HasCamera(int side) override { return cameras[side]; }
    bool IsPlus() override { return plus; }

    const std::vector<uint8_t>& SentData(int side) const { return data_[side]; }

  private:
    DeviceStatus Current() {
        DeviceStatus s;
        s.bytes[5] = static_cast<uint8_t>(line_width);
        s.bytes[6] = static_cast<uint8_t>(line_width >> 8);
        if (!in_scan_) {
            s.bytes[1] = 0;
            s.bytes[2] = documents > 0 ? 1 : 0;
            return s;
        }
        const bool front_left = sent_[0] < data_[0].size();
        const bool rear_left = sent_[1] < data_[1].size() || rear_data_forever;
        s.bytes[7] =
            static_cast<uint8_t>((front_left ? 1 : 0) | (rear_left ? 2 : 0) | (feeder ? 0x80 : 0));
        if (front_left || rear_left || busy_forever) {
            s.bytes[1] = 2;
        } else {
            s.bytes[1] = static_cast<uint8_t>(state_at_end);
            in_scan_ = false;
        }
        return s;
    }

    bool in_scan_ = false;
    bool captured_[2] = {true, true};
    std::vector<uint8_t> data_[2];
    std::size_t sent_[2] = {};
};

}  // namespace kx72
