# The system libraries found through pkg-config, each found once for every directory: a search
# runs pkg-config about twenty times, which a clean clone's configure paid again in each directory
# that linked the library.
pkg_check_modules(Pulse REQUIRED IMPORTED_TARGET GLOBAL libpulse)
pkg_check_modules(PulseSimple REQUIRED IMPORTED_TARGET GLOBAL libpulse-simple)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET GLOBAL fftw3f)
pkg_check_modules(FFTWDouble REQUIRED IMPORTED_TARGET GLOBAL fftw3)
pkg_check_modules(Sndfile REQUIRED IMPORTED_TARGET GLOBAL sndfile)
pkg_check_modules(Soxr REQUIRED IMPORTED_TARGET GLOBAL soxr)
pkg_check_modules(FFmpeg REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil libswresample)
pkg_check_modules(CmarkGfm REQUIRED IMPORTED_TARGET GLOBAL libcmark-gfm)
pkg_check_modules(LibSecret REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
