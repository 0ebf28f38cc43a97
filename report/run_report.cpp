#include "report/run_report.h"

#include <fcntl.h>

#include <cstring>

#include "host/datetime.h"
#include "module/file_layer.h"
#include "report/file_copy.h"

ReportState report_state;

namespace {

constexpr char kSeparator[] = "------------------------------------------------\n";
constexpr std::size_t kHeaderSize = 200;

// Writes `text`, each "\n" as CR LF; a text mode that would translate line ends does not exist
// on every platform, so the translation is made here.
void put_text(const char* text) {
  std::FILE* stream = report_state.report_stream;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      std::fputc('\r', stream);
    }
    std::fputc(*p, stream);
  }
}

// The first 8 characters the date library gives; fewer when a NUL ends them.
struct DateChars {
  char text[9] = {};
};

DateChars start_date() {
  DateChars chars;
  date_text(report_state.report_start, 1, 0, 0, chars.text, 8);
  return chars;
}

DateChars time_of_day(hc_time time) {
  DateChars chars;
  time_text(time, 1, 1, chars.text, 8);
  return chars;
}

}  // namespace

// In order: the report's path built, FIXLOG.TXT opened for appending (made for its owner when
// absent), a stream attached, and the title, start time, page 1 and line 1 kept.
int report_open(const char* title) {
  // A path that does not fit is never opened: a path cut short could name another file.
  if (path_report(report_state.report_path, kPathSize) == 0) {
    return 0;
  }
  const int fd =
      file_open_file(report_state.report_path, O_WRONLY | O_APPEND | O_CREAT, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    return 0;
  }
  std::FILE* stream = file_attach_stream(fd, "a");
  if (stream == nullptr) {
    file_close(fd);
    return 0;
  }
  // A report file made just now belongs to the owner of the module's directory, as the rest of
  // the tree does, when the process may give it away (as root).
  struct stat info;
  if (file_stat_fd(fd, &info) == 0 && info.st_size == 0) {
    file_adopt_parent_owner(fd, report_state.report_path);
  }
  report_state.report_stream = stream;
  report_state.report_title = title;
  report_state.report_start = hc_now();
  report_state.report_page = 1;
  report_state.report_line = 1;
  return 1;
}

// In order: a page's separator (first page only) and header when the line is its first, the
// line and its line end, and a form feed when the page is full.
int report_write(const char* text) {
  // A run without a report goes on: its lines are dropped, and the writer is not told.
  if (report_state.report_stream == nullptr) {
    return 1;
  }
  // The header goes just before the page's first line, never at the break, so that a report
  // ends with no empty page.
  if (report_state.report_line == 1) {
    if (report_state.report_page == 1) {
      put_text(kSeparator);
      report_state.report_line += 1;
    }
    char header[kHeaderSize];
    std::snprintf(header, sizeof header, " ** %s **   Date: %.8s  Page %d\n\n",
                  report_state.report_title, start_date().text,
                  static_cast<int>(report_state.report_page));
    put_text(header);
    report_state.report_line += 2;
  }
  put_text(text);
  put_text("\n");
  report_state.report_line += 1;
  if (report_state.report_line == kReportPageLines + 1) {
    report_state.report_page += 1;
    report_state.report_line = 1;
    put_text("\f");
  }
  return 1;
}

// In order: the trailer when the page holds any line, the stream closed, and the whole report
// copied to FIXLOG.TX1 beside FIXLOG.TXT.
int report_close() {
  if (report_state.report_stream == nullptr) {
    return 1;
  }
  // A page that holds no line (just after a form feed) gets no trailer.
  if (report_state.report_line != 1) {
    const DateChars start = time_of_day(report_state.report_start);
    const DateChars end = time_of_day(hc_now());
    char trailer[100];
    std::snprintf(trailer, sizeof trailer, "\n\n   ** report complete:  start %.8s   end %.8s\n\f",
                  start.text, end.text);
    put_text(trailer);
  }
  std::fclose(report_state.report_stream);
  report_state.report_stream = nullptr;
  char copy_path[kPathSize];
  std::memcpy(copy_path, report_state.report_path, kPathSize);
  copy_path[std::strlen(copy_path) - 1] = '1';
  copy_file(copy_path, report_state.report_path);
  return 1;
}
