# The order of the bars in time: which column orders them, its stamps read
# as keys that compare exactly, the checks that they run oldest first
# without repeats, and the rows of many series put series by series.

# A column name without case, brackets or separators, as data/time-columns.txt
# holds them: "<DATE>", "trade_date" and "Open Time" fold to "date",
# "tradedate" and "opentime". read.csv makes "<DATE>" into "X.DATE." (an X
# before a name that starts with no letter, a dot for each character a name
# cannot hold), so an "X." in front is dropped first.
fold_name <- function(names) {
  names <- as.character(names)
  names <- ifelse(grepl("^X\\.", names), substring(names, 3L), names)
  gsub("[][<>() _.-]", "", tolower(names))
}

# The names that mark a time column, folded, and what each holds: a whole
# stamp, a date or a time of day. Read once, on first use, from the file the
# library's other bindings read too; its order decides between several.
time_column_table <- local({
  known <- NULL
  function() {
    if (is.null(known)) {
      path <- system.file("extdata", "time-columns.txt", package = "teskorin", mustWork = TRUE)
      fields <- strsplit(trimws(readLines(path, warn = FALSE)), "[[:space:]]+")
      fields <- fields[lengths(fields) > 0L & !startsWith(vapply(fields, `[`, "", 1L), "#")]
      known <<- data.frame(name = vapply(fields, `[`, "", 1L),
                           kind = vapply(fields, function(f) if (length(f) > 1L) f[2L] else "stamp", ""),
                           stringsAsFactors = FALSE)
    }
    known
  }
})

is_datetime <- function(column) inherits(column, c("Date", "POSIXt"))

# What orders the rows of `x`: NULL when nothing does, else a list of the
# column(s) (`values`, a date and a time of day joined when apart), a label
# for messages and `columns`, their names. The column named by `time` (one,
# or a date and a time), else an xts index, else the first Date or POSIXct
# column, else the column whose folded name comes first in the list.
time_of <- function(x, time) {
  if (!is.null(time)) {
    if (!is.character(time) || !length(time) %in% 1:2 || anyNA(time))
      stop("time must name one column of x, or two: a date and a time of day", call. = FALSE)
    names <- colnames(x)
    if (is.null(names) || !all(time %in% names))
      stop(sprintf("x has no column '%s' to order the bars by (its columns: %s)",
                   time[!time %in% names][1L], paste(names, collapse = ", ")), call. = FALSE)
    values <- lapply(time, function(name) if (is.data.frame(x)) x[[name]] else x[, name])
    return(list(values = values, columns = time,
                kinds = if (length(time) == 1L) "stamp" else c("date", "time"),
                label = time_label(time)))
  }
  if (is.xts(x)) return(list(values = list(index(x)), columns = character(0), kinds = "stamp",
                             label = "the index"))
  if (!is.data.frame(x)) return(NULL)
  names <- names(x)
  table <- time_column_table()
  rank <- match(fold_name(names), table$name)
  typed <- which(vapply(x, is_datetime, logical(1)))
  if (length(typed) > 0L) {
    chosen <- typed[1L]
    kind <- if (inherits(x[[chosen]], "Date")) "date" else "stamp"
  } else if (any(!is.na(rank))) {
    chosen <- which(rank == min(rank, na.rm = TRUE))[1L]
    kind <- table$kind[rank[chosen]]
  } else {
    return(NULL)
  }
  # A date and a time of day apart make one stamp, the date first.
  other <- c(date = "time", time = "date")[kind]
  if (!is.na(other)) {
    beside <- which(!is.na(rank) & table$kind[rank] == other & seq_along(names) != chosen)
    beside <- beside[order(rank[beside])][1L]
    if (!is.na(beside)) {
      chosen <- if (kind == "date") c(chosen, beside) else c(beside, chosen)
      kind <- "date"
    }
  }
  list(values = lapply(chosen, function(k) x[[k]]), columns = names[chosen],
       kinds = c(kind, "time")[seq_along(chosen)], label = time_label(names[chosen]))
}

time_label <- function(columns) {
  if (length(columns) == 1L) sprintf("column '%s'", columns)
  else sprintf("the stamp of columns '%s' and '%s'", columns[1L], columns[2L])
}

# ---- stamps as keys ---------------------------------------------------------
# A column's stamps become `parts`, numeric vectors compared in turn (the
# first that differs decides), so that nothing is rounded away: whole seconds
# and their fraction for text, the high and low halves of an integer64.
# `seconds` (text read as wall-clock dates and times only) and `local` say
# whether a step back can be the hour that repeats when summer time ends.

days_from_civil <- function(y, m, d) {
  y <- y - (m <= 2)
  era <- floor(y / 400)
  yoe <- y - era * 400
  doy <- (153 * (m + ifelse(m > 2, -3, 9)) + 2) %/% 5 + d - 1
  era * 146097 + yoe * 365 + yoe %/% 4 - yoe %/% 100 + doy - 719468
}

days_in_month <- function(y, m) {
  leap <- (y %% 4 == 0 & y %% 100 != 0) | y %% 400 == 0
  c(31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)[m] + (m == 2 & leap)
}

CLOCK <- "(?:[T ]([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2})(?:[.,]([0-9]+))?)?)?"
OFFSET <- "(Z|z|[+-][0-9]{2}(?::?[0-9]{2})?)?"
# Each format: its pattern, the groups of year, month, day, hour, minute,
# second, fraction and offset (0: none), and how it is written for messages.
TEXT_FORMATS <- list(
  iso = list(re = paste0("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})",
                         "(?:[T ]([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2})(?:[.,]([0-9]+))?)?", OFFSET, ")?$"),
             groups = c(1, 2, 3, 4, 5, 6, 7, 8), shown = "YYYY-MM-DD [HH:MM[:SS]][+HH:MM]"),
  dmy_dots = list(re = paste0("^([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{4})", CLOCK, "$"),
                  groups = c(3, 2, 1, 4, 5, 6, 7, 0), shown = "DD.MM.YYYY [HH:MM[:SS]]"),
  mdy = list(re = paste0("^([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})", CLOCK, "$"),
             groups = c(3, 1, 2, 4, 5, 6, 7, 0), shown = "MM/DD/YYYY [HH:MM[:SS]]"),
  dmy = list(re = paste0("^([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})", CLOCK, "$"),
             groups = c(3, 2, 1, 4, 5, 6, 7, 0), shown = "DD/MM/YYYY [HH:MM[:SS]]"),
  compact = list(re = "^([0-9]{4})([0-9]{2})([0-9]{2})$", groups = c(1, 2, 3, 0, 0, 0, 0, 0),
                 shown = "YYYYMMDD"),
  clock = list(re = "^()()()([0-9]{1,2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]+))?)?$",
               groups = c(0, 0, 0, 4, 5, 6, 7, 0), shown = "HH:MM[:SS]"),
  number = list(re = "^[+-]?[0-9]+(?:\\.[0-9]*)?(?:[eE][+-]?[0-9]+)?$", shown = "a number"))

READ_FORMATS <- "YYYY-MM-DD [HH:MM[:SS]], DD.MM.YYYY, MM/DD/YYYY, YYYYMMDD"

# The format of text stamps, from the first: a slash date that reads either
# way (01/02/2024) is month first unless a later stamp reads only day first.
text_format <- function(first, text, kind) {
  # Digits alone are a number (an epoch count, a time of day as HHMMSS),
  # unless eight of them read as a date.
  for (name in c("iso", "dmy_dots", if (kind != "time") "compact", "clock", "number"))
    if (grepl(TEXT_FORMATS[[name]]$re, first, perl = TRUE)) return(name)
  if (!grepl(TEXT_FORMATS$mdy$re, first, perl = TRUE)) return(NULL)
  part <- function(s, k) suppressWarnings(as.numeric(sub(TEXT_FORMATS$mdy$re, sprintf("\\%d", k), s, perl = TRUE)))
  if (part(first, 1L) > 12) return("dmy")
  if (part(first, 2L) > 12) return("mdy")
  slashed <- text[grepl(TEXT_FORMATS$mdy$re, text, perl = TRUE)]
  if (any(part(slashed, 1L) > 12)) "dmy" else "mdy"
}

text_keys <- function(text, label, kind) {
  text <- trimws(as.character(text))
  text[!is.na(text) & !nzchar(text)] <- NA
  if (length(text) == 0L) return(list(parts = list(numeric(0)), local = FALSE))
  missing_stamps(is.na(text), label)
  format <- text_format(text[1L], text, kind)
  if (is.null(format))
    stop(sprintf("%s holds text that is not a date or time in a format read here (%s): '%s' at row 1; convert it with as.Date or as.POSIXct, or pass check_order = FALSE to take the rows in the order given",
                 label, READ_FORMATS, text[1L]), call. = FALSE)
  form <- TEXT_FORMATS[[format]]
  if (format == "number") {
    readable <- grepl(form$re, text, perl = TRUE)
  } else {
    # One pass of the pattern: where each field lies in every stamp.
    match <- regexpr(form$re, text, perl = TRUE)
    readable <- match != -1L
    start <- attr(match, "capture.start")
    length <- attr(match, "capture.length")
  }
  if (!all(readable)) {
    at <- which(!readable)[1L]
    stop(sprintf("%s holds text that is not a date in the format of its first stamp '%s' (%s): '%s' at row %d; convert it with as.Date or as.POSIXct, or pass check_order = FALSE to take the rows in the order given",
                 label, text[1L], form$shown, text[at], at), call. = FALSE)
  }
  if (format == "number") return(list(parts = list(as.numeric(text)), local = FALSE))
  field <- function(k, empty = 0) {
    group <- form$groups[k]
    if (group == 0) return(rep(empty, length(text)))
    present <- length[, group] > 0L
    p <- substring(text, start[, group], start[, group] + length[, group] - 1L)
    if (is.character(empty)) return(ifelse(present, p, empty))
    values <- rep(empty, length(text))
    values[present] <- as.numeric(p[present])
    values
  }
  year <- field(1, 1970)
  month <- field(2, 1)
  day <- field(3, 1)
  hour <- field(4)
  minute <- field(5)
  second <- field(6)
  fraction <- field(7, "")
  offset <- field(8, "")
  bad <- month < 1 | month > 12 | day < 1 | day > days_in_month(year, pmin(pmax(month, 1), 12)) |
    hour > 23 | minute > 59 | second > 59
  if (any(bad)) {
    at <- which(bad)[1L]
    stop(sprintf("%s has a missing or unreadable time stamp at row %d, in %d row(s) ('%s' is no date or time): drop or fill those rows first, or pass check_order = FALSE to take the rows in the order given",
                 label, at, sum(bad), text[at]), call. = FALSE)
  }
  zoned <- nzchar(offset)
  if (any(zoned != zoned[1L])) {
    at <- which(zoned != zoned[1L])[1L]
    stop(sprintf("%s mixes stamps with a UTC offset and stamps without one, which do not compare ('%s' at row %d, '%s' at row 1); pass check_order = FALSE to take the rows in the order given",
                 label, text[at], at, text[1L]), call. = FALSE)
  }
  east <- rep(0, length(text))
  signed <- zoned & offset != "Z" & offset != "z"
  if (any(signed)) {
    digits <- gsub(":", "", offset[signed])
    minutes <- as.numeric(substr(digits, 2L, 3L)) * 60 +
      ifelse(nchar(digits) >= 5L, as.numeric(substr(digits, 4L, 5L)), 0)
    east[signed] <- ifelse(substr(digits, 1L, 1L) == "-", -1, 1) * minutes * 60
  }
  seconds <- days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - east
  fraction <- ifelse(nzchar(fraction), suppressWarnings(as.numeric(paste0("0.", fraction))), 0)
  list(parts = list(seconds, fraction), seconds = seconds, local = !zoned[1L])
}

missing_stamps <- function(missing, label) {
  if (any(missing)) {
    at <- which(missing)[1L]
    stop(sprintf("%s has a missing or unreadable time stamp at row %d, in %d row(s): drop or fill those rows first, or pass check_order = FALSE to take the rows in the order given",
                 label, at, sum(missing)), call. = FALSE)
  }
}

# Keys of one time column. Numbers (epoch counts in any unit, or the
# YYYYMMDD and HHMMSS read.csv makes integers of) compare as numbers.
column_keys <- function(values, label, kind) {
  if (is.factor(values)) values <- as.character(values)
  if (inherits(values, "POSIXlt")) values <- as.POSIXct(values)
  if (is.character(values)) return(text_keys(values, label, kind))
  if (inherits(values, "integer64")) {
    parts <- .Call(teskorin_int64_parts, values)
    missing_stamps(is.na(parts[[1L]]), label)
    return(list(parts = parts, local = FALSE))
  }
  if (!is.numeric(unclass(values)) || is.logical(values))
    stop(sprintf("%s holds %s, not times: name the time column with time =, or pass check_order = FALSE to take the rows in the order given",
                 label, class(values)[1L]), call. = FALSE)
  numbers <- as.numeric(unclass(values))
  missing_stamps(is.na(numbers), label)
  list(parts = list(numbers), local = FALSE)
}

# Keys of what time_of() found: a date and a time of day apart are joined,
# the date's parts first.
time_keys <- function(time) {
  labels <- if (length(time$columns) == length(time$values)) sprintf("column '%s'", time$columns)
            else time$label
  keys <- Map(column_keys, time$values, labels, time$kinds)
  if (length(keys) == 1L) return(keys[[1L]])
  date <- keys[[1L]]
  clock <- keys[[2L]]
  list(parts = c(date$parts, clock$parts),
       seconds = if (!is.null(date$seconds) && !is.null(clock$seconds)) date$seconds + clock$seconds,
       local = date$local && clock$local)
}

# How each row's key compares with the one before it: -1, 0 or 1 for rows
# 2..n (or for the pairs of rows `before` and `after`).
key_steps <- function(parts, before, after) {
  steps <- integer(length(before))
  open <- rep(TRUE, length(before))
  for (p in parts) {
    a <- p[before]
    b <- p[after]
    steps[open & b > a] <- 1L
    steps[open & b < a] <- -1L
    open <- open & b == a
  }
  steps
}

shown_stamp <- function(values, row) {
  paste(vapply(values, function(v) {
    v <- v[row]
    if (inherits(v, "integer64")) return(as.character(v))
    if (is.numeric(v) && !is.object(v)) return(format(v, digits = 15L, scientific = FALSE))
    format(v)
  }, ""), collapse = " ")
}

# A step back that is the hour repeated when summer time ends: stamps of
# local wall-clock time, going back an hour or less from a time between
# midnight and 4 a.m. (row `previous` to row `at`), and on forward from there
# (`next_step`, NA at the end of the series).
summer_time_ends <- function(keys, previous, at, next_step) {
  if (!isTRUE(keys$local) || is.null(keys$seconds)) return(FALSE)
  back <- keys$seconds[previous] - keys$seconds[at]
  clock <- keys$seconds[previous] %% 86400
  back > 0 && back <= 3600 && clock < 4 * 3600 && (is.na(next_step) || next_step >= 0L)
}

# A column that may name the series of each row, for a hint: text or a
# factor, not the time, with more than one value. NULL when there is none.
series_column <- function(x, time) {
  if (!is.data.frame(x)) return(NULL)
  for (name in setdiff(names(x), time$columns)) {
    column <- x[[name]]
    if ((is.character(column) || is.factor(column)) && length(unique(column)) > 1L) return(name)
  }
  NULL
}

ALLOW_REPEATS <- "bars that share a stamp (tick or range bars) need allow_repeated_times = TRUE"

several_series_hint <- function(x, time) {
  column <- series_column(x, time)
  if (!is.null(column)) return(sprintf("for several series in one frame, pass by = \"%s\"", column))
  if (is.xts(x))
    return("an xts holds one series: for several, give a data frame with a column naming each and by = that column")
  NULL
}

# Bars in one series, rows as given: stamps must run oldest first (newest
# first with newest_first), each at a time of its own unless allowed.
check_time_order <- function(x, time, newest_first, allow_repeated_times) {
  check_steps(x, time, newest_first, allow_repeated_times)
}

# The stamps of the rows `rows` (all, in order, when NULL), taken in that
# order, checked as one series' are; with `by`, `rows` holds the series one
# after another (`group[rows]` ascending, `symbols` naming them) and no step
# is taken from one series into the next. Rows are named as in `x`: the
# first that goes wrong in the frame's order.
check_steps <- function(x, time, newest_first, allow_repeated_times, rows = NULL, by = NULL,
                        group = NULL, symbols = NULL) {
  keys <- time_keys(time)
  if (is.null(rows)) rows <- seq_along(keys$parts[[1L]])
  n <- length(rows)
  if (n < 2L) return(invisible())
  before <- rows[-n]
  after <- rows[-1L]
  steps <- key_steps(keys$parts, before, after)
  if (!is.null(by)) steps[group[after] != group[before]] <- NA_integer_
  against <- if (newest_first) 1L else -1L
  wrong <- which(steps == against)
  if (length(wrong) > 0L) {
    k <- wrong[which.min(after[wrong])]
    at <- after[k]
    previous <- before[k]
    stamps <- sprintf("%s after %s", shown_stamp(time$values, at),
                      shown_stamp(time$values, previous))
    symbol <- if (!is.null(by)) as.character(symbols[at])
    where <- if (is.null(by)) sprintf("at row %d (%s)", at, stamps)
             else sprintf("at row %d within %s '%s' (%s, row %d)", at, by, symbol, stamps, previous)
    # Whether every series runs the other way throughout (one option turns
    # them all round), or only this one does.
    one_way <- !any(steps == -against, na.rm = TRUE)
    series_one_way <- !is.null(by) && !any(steps[group[after] == group[at]] == -against,
                                            na.rm = TRUE)
    # A series against the others: no one option turns it round.
    mixed <- if (series_one_way && !one_way)
      sprintf("; the rows of %s '%s' run %s first, those of other series %s first: give every series in one order",
              by, symbol, if (newest_first) "oldest" else "newest",
              if (newest_first) "newest" else "oldest")
    if (newest_first) {
      hint <- if (one_way) "; they run oldest first: drop newest_first = TRUE" else mixed
      stop(sprintf("bars must run newest first (newest_first = TRUE): %s goes forward in time %s%s",
                   time$label, where, if (is.null(hint)) "" else hint), call. = FALSE)
    }
    if (one_way)
      stop(sprintf("bars must run oldest first: %s goes back in time %s; they run newest first: pass newest_first = TRUE",
                   time$label, where), call. = FALSE)
    if (!is.null(mixed))
      stop(sprintf("bars must run oldest first: %s goes back in time %s%s", time$label, where, mixed),
           call. = FALSE)
    if (summer_time_ends(keys, previous, at, if (k < length(steps)) steps[k + 1L] else NA))
      stop(sprintf("bars must run oldest first: %s goes back in time %s, as local times do when summer time ends and the clocks go back an hour; give stamps with a UTC offset (2023-10-29 02:00+01:00) or in UTC, or pass check_order = FALSE for rows known to be in order",
                   time$label, where), call. = FALSE)
    hint <- if (is.null(by)) several_series_hint(x, time)
    stop(sprintf("bars must run oldest first: %s goes back in time %s%s", time$label, where,
                 if (is.null(hint)) "" else paste0("; ", hint)), call. = FALSE)
  }
  repeated <- which(steps == 0L)
  if (length(repeated) > 0L && !allow_repeated_times) {
    at <- min(after[repeated])
    if (is.null(by))
      stop(sprintf("%s repeats the time stamp %s at row %d, in %d row(s): %s", time$label,
                   shown_stamp(time$values, at), at, length(repeated),
                   paste(c(several_series_hint(x, time), ALLOW_REPEATS), collapse = "; ")),
           call. = FALSE)
    stop(sprintf("%s repeats the time stamp %s within %s '%s' (row %d), in %d row(s): the frame holds several series under one %s, or %s",
                 time$label, shown_stamp(time$values, at), by, as.character(symbols[at]), at,
                 length(repeated), by, ALLOW_REPEATS), call. = FALSE)
  }
  invisible()
}

# The rows of each series of `x` (grouped by the column `by`), each in the
# frame's order, reversed for bars that run newest first. A time, when there
# is one, is checked within each series as in one series, never sorted by: a
# row out of place is a fault in the data that sorting would hide.
series_rows <- function(x, by, time, newest_first, allow_repeated_times) {
  if (!is.data.frame(x))
    stop("by needs a data frame with a column naming the series of each row", call. = FALSE)
  if (!is.character(by) || length(by) != 1L || is.na(by))
    stop("by must name one column of x", call. = FALSE)
  if (!by %in% names(x))
    stop(sprintf("x has no column '%s' to group by (its columns: %s)", by,
                 paste(names(x), collapse = ", ")), call. = FALSE)
  symbols <- x[[by]]
  if (anyNA(symbols))
    stop(sprintf("column '%s' has missing values, in %d row(s)", by, sum(is.na(symbols))),
         call. = FALSE)
  group <- match(symbols, unique(symbols))
  # A stable sort: each series' rows keep the frame's order.
  rows <- order(group, method = "radix")
  if (!is.null(time))
    check_steps(x, time, newest_first, allow_repeated_times, rows, by, group, symbols)
  series <- split(rows, group[rows])
  if (newest_first) series <- lapply(series, rev)
  series
}
