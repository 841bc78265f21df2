// The scanner library's numbers the command line uses: kxSetParam codes, file format
// codes, result codes. One place, so that no command file repeats a bare number.
#pragma once

namespace kx72cli::lib {

// kxSetParam codes.
inline constexpr int kParamDocumentCounter = 16;  // the next document gets this + 1
inline constexpr int kParamFrontName = 18;
inline constexpr int kParamRearName = 19;
inline constexpr int kParamDpi = 32;
inline constexpr int kParamFrontFormat = 33;
inline constexpr int kParamRearFormat = 34;
inline constexpr int kParamColours = 36;
inline constexpr int kParamDirectory = 37;
inline constexpr int kParamFrontSubformat = 38;
inline constexpr int kParamRearSubformat = 39;

// File format codes (FRONT, REAR).
inline constexpr int kFormatNone = 0;
inline constexpr int kFormatRaw = 1;
inline constexpr int kFormatBmp = 2;
inline constexpr int kFormatTiffG4 = 4;
inline constexpr int kFormatJpeg = 5;
inline constexpr int kFormatBmp16 = 6;
inline constexpr int kFormatTiff = 7;
inline constexpr int kFormatTiff16 = 8;
inline constexpr int kFormatTiffJpeg = 9;
inline constexpr int kFormatCapturedNoFile = 10;

// COLOURS values: 0, 1, 2, 3 and 5 are one light (grey image); any other is colour.
inline constexpr int kColourWhite = 0;
inline constexpr int kColourRed = 1;
inline constexpr int kColourGreen = 2;
inline constexpr int kColourBlue = 3;
inline constexpr int kColourFull = 185;
inline constexpr bool IsColour(int colours) {
    return colours < 0 || colours == 4 || colours > 5;
}

// kxScan / kxScanRaw fonts.
inline constexpr int kFontNone = 0;
inline constexpr int kFontCmc7 = 1;
inline constexpr int kFontE13b = 2;

// kxGetBuffer types.
inline constexpr int kBufferFrontName = 1;
inline constexpr int kBufferRearName = 2;

// Result codes.
inline constexpr int kOk = 1;
inline constexpr int kDeviceNotFound = -1;
inline constexpr int kFileWriteError = -3;
inline constexpr int kCannotDecode = -7;
inline constexpr int kGenericError = -10;
inline constexpr int kDeviceBusy = -11;
inline constexpr int kTimeout = -16;
inline constexpr int kFeederEmpty = -18;
inline constexpr int kDocumentPosition = -23;  // a jam; also "the PDF is full"
inline constexpr int kBadConfiguration = -24;
inline constexpr int kNotExecutable = -99;
inline constexpr int kValueRefused = -101;
inline constexpr int kUsbOpen = -112;

// kxGetStatus types and the bits of the identity reply's byte 1.
inline constexpr int kStatusIdentity = 1;
inline constexpr int kStatusRecord = 2;
inline constexpr int kFrontCameraBit = 0x01;
inline constexpr int kRearCameraBit = 0x02;

// Pockets of kxEject: 1, and 0 for the other one.
inline constexpr int kPocketMain = 1;
inline constexpr int kPocketOther = 0;

// The multi-page document's page limit.
inline constexpr int kMaxPdfPages = 1000;

}  // namespace kx72cli::lib
