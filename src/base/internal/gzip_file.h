// Whole files read as zlib's gzip layer reads them (plain files pass through
// unchanged) and files written plainly or gzip-compressed, with every
// failure reported to the caller, never swallowed.  Used by the file efuns,
// save files, the compression efuns and asynchronous reads and writes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class file_replace_t;

// Outcome of gz_read_file.
enum class gz_read_status { OK, OPEN_FAILED, READ_ERROR };

struct gz_read_t {
  gz_read_status status = gz_read_status::OK;
  std::string data;   // the uncompressed bytes read
  bool truncated = false;  // the limit stopped the read before the end
  // The read ran to the end of the file but the compressed stream there was
  // not complete, its last member without its end and check sum (the file
  // was cut short): data holds what came before, error says so.  A read
  // stopped early by the limit or by `enough` never asks.
  bool stream_cut = false;
  // The file began with the gzip magic, so data is its expansion.  A file
  // of fewer than two bytes is never taken for one.
  bool compressed = false;
  std::string error;  // zlib's or the system's text for a failure
};

// When non-null, called with the bytes read so far after each chunk; true
// stops the read there (the caller has all it needs).  It may raise an LPC
// error (the evaluation limit, on the main thread): the file is closed as
// the error unwinds.
using gz_read_enough_fn = bool (*)(const std::string &data, void *arg);

// Reads the file (gzip-compressed or plain) at path, at most `limit`
// uncompressed bytes; `enough` is asked after every `chunk` bytes.  A file
// is read only as far as its size when opened; one whose size was 0 then
// is read as empty.  Safe in worker threads when `enough` is.
gz_read_t gz_read_file(const char *path, size_t limit, size_t chunk = 65536,
                       gz_read_enough_fn enough = nullptr, void *arg = nullptr);

// A file's whole new text, written plainly or through the gzip writer (one
// gzip member at the default level) and put in place as file_replace_t
// does.  A file still open at destruction is left as it was (an error
// unwound past it).
class gz_output_t {
 public:
  gz_output_t();
  gz_output_t(const gz_output_t &) = delete;
  gz_output_t &operator=(const gz_output_t &) = delete;
  ~gz_output_t();

  // For a text whose other copy is removed once it stands: close()
  // succeeds only once the text and its name are on disk
  // (file_replace_t::keep_on_disk).  Before open().
  void keep_on_disk() { keep_on_disk_ = true; }
  // False and errno set when the file cannot be opened.  With
  // replace_linked, a file with other hard links is replaced by renaming
  // too, the other names keeping the old text.
  bool open(const char *path, bool compressed, bool replace_linked = false);
  // False when not every byte was accepted.
  bool write(const void *data, size_t n);
  // Puts the new text in place; false when anything written earlier or now
  // failed, the file then as it was.
  bool close();
  // The system's (or zlib's) text for the last failure.
  const std::string &error_text() const { return error_; }
  // The name that failures are reported under (file_replace_t).
  std::string written_name() const;

 private:
  bool flush();

  std::unique_ptr<file_replace_t> file_;
  std::unique_ptr<struct z_stream_s> z_;  // the compressor while compressing
  std::string pending_;                   // bytes not yet handed to the file
  bool failed_ = false;
  bool keep_on_disk_ = false;
  std::string error_;
};

class file_writer_t;

// Writes n bytes through out (a replacement or an append, see
// file_rewrite.h); with compress, as the gzip writer's output (one gzip
// member at the default level), made in memory first so that a failure to
// compress leaves the file untouched.  0, or the error number with the file
// as it was.  Safe in worker threads.
int write_text(file_writer_t *out, const void *data, size_t n, bool compress);

// Copies in to out, gzip-compressing (compress) or expanding as the gzip
// reader does (a plain input is copied unchanged).  The input is read only
// as far as the size it had when it was opened.  True when the output is
// complete.  On false, error names the failure and out is as it was
// (file_replace_t).  On true the output's text and name are on disk, so
// that removing the input next loses nothing at a power cut.  Two names of
// one file are refused (EINVAL).
// Main thread only: the evaluation limit is checked between blocks, and
// its error unwinds with out put back in the same way.
bool gz_copy_file(const char *in, const char *out, bool compress, std::string *error);

// The linked zlib's own version text, for the stream set-up version checks.
const char *gz_library_version();
