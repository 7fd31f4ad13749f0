// The functions of libcfitsio that the program and its tests call, each a
// forwarder to the library's own, which is loaded at the first call
// (platform/LazyLibrary.h): only lumivar-cli stamp reads FITS files, and no
// other command loads the library. <fitsio.h> declares some nine hundred
// functions; a line here for each would be a long file of lines never used,
// so there is one for each function in use, and a use of another fails to
// link until its line is added. The compiler checks each line against the
// header.
#include "platform/LazyLibrary.h"

#include <fitsio.h>

namespace {

TLazyLibrary& cfitsioLibrary()
{
    // The name of the interface version that <fitsio.h> describes.
    static TLazyLibrary library("libcfitsio.so." + std::to_string(CFITSIO_SONAME),
                                "The FITS library");
    return library;
}

} // namespace

#define LUMIVAR_LIBRARY cfitsioLibrary

// Files.
LUMIVAR_FORWARD(ffdkopn, (fitsfile * *fptr, const char* filename, int iomode, int* status),
                (fptr, filename, iomode, status))
LUMIVAR_FORWARD(ffdkinit, (fitsfile * *fptr, const char* filename, int* status),
                (fptr, filename, status))
LUMIVAR_FORWARD(ffclos, (fitsfile * fptr, int* status), (fptr, status))
LUMIVAR_FORWARD(ffghadll,
                (fitsfile * fptr, LONGLONG* headstart, LONGLONG* datastart, LONGLONG* dataend,
                 int* status),
                (fptr, headstart, datastart, dataend, status))
// Errors.
LUMIVAR_FORWARD(ffgerr, (int status, char* errtext), (status, errtext))
LUMIVAR_FORWARD(ffcmsg, (), ())
// Times.
LUMIVAR_FORWARD(ffs2tm,
                (char* datestr, int* year, int* month, int* day, int* hour, int* minute,
                 double* second, int* status),
                (datestr, year, month, day, hour, minute, second, status))
// Header cards: reading.
LUMIVAR_FORWARD(ffghsp, (fitsfile * fptr, int* nexist, int* nmore, int* status),
                (fptr, nexist, nmore, status))
LUMIVAR_FORWARD(ffgrec, (fitsfile * fptr, int nrec, char* card, int* status),
                (fptr, nrec, card, status))
LUMIVAR_FORWARD(ffgcrd, (fitsfile * fptr, const char* keyname, char* card, int* status),
                (fptr, keyname, card, status))
LUMIVAR_FORWARD(ffgkys,
                (fitsfile * fptr, const char* keyname, char* value, char* comm, int* status),
                (fptr, keyname, value, comm, status))
LUMIVAR_FORWARD(ffgkyd,
                (fitsfile * fptr, const char* keyname, double* value, char* comm, int* status),
                (fptr, keyname, value, comm, status))
LUMIVAR_FORWARD(ffgkyj,
                (fitsfile * fptr, const char* keyname, long* value, char* comm, int* status),
                (fptr, keyname, value, comm, status))
// Header cards: writing.
LUMIVAR_FORWARD(ffukys,
                (fitsfile * fptr, const char* keyname, const char* value, const char* comm,
                 int* status),
                (fptr, keyname, value, comm, status))
LUMIVAR_FORWARD(ffukyg,
                (fitsfile * fptr, const char* keyname, double value, int decim, const char* comm,
                 int* status),
                (fptr, keyname, value, decim, comm, status))
LUMIVAR_FORWARD(ffpkys,
                (fitsfile * fptr, const char* keyname, const char* value, const char* comm,
                 int* status),
                (fptr, keyname, value, comm, status))
LUMIVAR_FORWARD(ffpkyg,
                (fitsfile * fptr, const char* keyname, double value, int decim, const char* comm,
                 int* status),
                (fptr, keyname, value, decim, comm, status))
LUMIVAR_FORWARD(ffpkyj,
                (fitsfile * fptr, const char* keyname, LONGLONG value, const char* comm,
                 int* status),
                (fptr, keyname, value, comm, status))
LUMIVAR_FORWARD(ffphis, (fitsfile * fptr, const char* history, int* status),
                (fptr, history, status))
LUMIVAR_FORWARD(ffdrec, (fitsfile * fptr, int keypos, int* status), (fptr, keypos, status))
// Images.
LUMIVAR_FORWARD(ffcrim, (fitsfile * fptr, int bitpix, int naxis, long* naxes, int* status),
                (fptr, bitpix, naxis, naxes, status))
LUMIVAR_FORWARD(ffppri,
                (fitsfile * fptr, long group, LONGLONG firstelem, LONGLONG nelem, short* array,
                 int* status),
                (fptr, group, firstelem, nelem, array, status))
// Checksums.
LUMIVAR_FORWARD(ffpcks, (fitsfile * fptr, int* status), (fptr, status))
LUMIVAR_FORWARD(ffvcks, (fitsfile * fptr, int* datastatus, int* hdustatus, int* status),
                (fptr, datastatus, hdustatus, status))

#undef LUMIVAR_LIBRARY
