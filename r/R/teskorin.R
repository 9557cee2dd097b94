# Candle codes and weights for xts series, matrices, data frames or four
# numeric vectors.

PRICE_NAMES <- c("open", "high", "low", "close")

# The column of `x` holding the `what` prices: the one named `name` when
# given, else found by name in any case. An exact name wins, so an extra
# "Adj.Close" or "SlowMA" beside "Close" and "Low" takes nothing away; then
# a whole word of the name ("TTRC.Low", not "SlowMA"); then, as quantmod's
# Op(), Hi(), Lo() and Cl() find theirs, any name containing it.
price_column <- function(x, what, name) {
  names <- colnames(x)
  if (is.null(names)) stop("x has no column names; name them Open, High, Low and Close", call. = FALSE)
  if (!is.null(name)) {
    if (!is.character(name) || length(name) != 1L || is.na(name))
      stop(sprintf("%s must name one column of x", what), call. = FALSE)
    found <- which(names == name)
    if (length(found) == 0L)
      stop(sprintf("x has no column '%s' (given as %s; its columns: %s)", name, what,
                   paste(names, collapse = ", ")), call. = FALSE)
    if (length(found) > 1L)
      stop(sprintf("x has %d columns named '%s' (given as %s)", length(found), name, what),
           call. = FALSE)
  } else {
    lowered <- tolower(trimws(names))
    words <- strsplit(lowered, "[^[:alnum:]]+")
    tiers <- list(which(lowered == what),
                  which(vapply(words, function(w) what %in% w, logical(1))),
                  grep(what, lowered, fixed = TRUE))
    found <- integer(0)
    for (tier in tiers) if (length(tier) > 0L) { found <- tier; break }
    if (length(found) == 0L)
      stop(sprintf("x has no %s column (looked for a name containing '%s', in any case, among: %s)",
                   what, what, paste(names, collapse = ", ")), call. = FALSE)
    if (length(found) > 1L)
      stop(sprintf("x has more than one %s column: %s; name the one to use with %s = \"%s\"",
                   what, paste(names[found], collapse = ", "), what, names[found[1L]]),
           call. = FALSE)
  }
  as_prices(if (is.data.frame(x)) x[[found]] else coredata(x)[, found], names[found])
}

as_prices <- function(values, what) {
  if (is.factor(values) || !(is.numeric(values) || is.logical(values)))
    stop(sprintf("%s must be numeric, not %s", what, class(values)[1L]), call. = FALSE)
  as.double(values)
}

# The names that mark a time column, in lower case: the library's
# data/time-columns.txt, which its other bindings read too. Read once, on
# first use.
time_column_names <- local({
  known <- NULL
  function() {
    if (is.null(known)) {
      path <- system.file("extdata", "time-columns.txt", package = "teskorin", mustWork = TRUE)
      lines <- trimws(readLines(path, warn = FALSE))
      known <<- sub(" .*", "", lines[nzchar(lines)])
    }
    known
  }
})

# A data frame's time column, when it has one: a Date, POSIXct or a column
# named as time_column_names() says. An xts series' time is its index.
time_column <- function(x) {
  if (is.xts(x)) return(list(name = "the index", values = index(x)))
  if (!is.data.frame(x)) return(NULL)
  for (name in names(x)) {
    column <- x[[name]]
    if (inherits(column, c("Date", "POSIXt")) || tolower(name) %in% time_column_names())
      return(list(name = sprintf("column '%s'", name), values = column))
  }
  NULL
}

check_time_order <- function(times, what, newest_first) {
  if (is.character(times)) times <- as.POSIXct(times, tz = "UTC", optional = TRUE)
  if (anyNA(times)) return(invisible())
  steps <- diff(as.numeric(times))
  if (!newest_first && any(steps < 0))
    stop(sprintf("bars must run oldest first: %s goes back in time at row %d (for bars newest first, newest_first = TRUE; for several series in one frame, by = the column naming them)",
                 what, which(steps < 0)[1L] + 1L), call. = FALSE)
  if (newest_first && any(steps > 0))
    stop(sprintf("bars must run newest first (newest_first = TRUE): %s goes forward in time at row %d",
                 what, which(steps > 0)[1L] + 1L), call. = FALSE)
}

# Numbers that order the stamps of one time column. Text is read only as
# year-first ISO dates and times: a guessed format (is 02/01 the 2nd of
# January or the 1st of February?) would order the bars wrongly.
time_keys <- function(times, what) {
  if (is.factor(times)) times <- as.character(times)
  if (is.character(times)) {
    iso <- "^([0-9]{4}-[0-9]{2}-[0-9]{2})(?:[ T]([0-9]{2}):([0-9]{2})(?::([0-9]{2}(?:\\.[0-9]+)?))?)?$"
    readable <- is.na(times) | grepl(iso, times, perl = TRUE)
    if (!all(readable))
      stop(sprintf("%s holds text that is not a date as YYYY-MM-DD [HH:MM[:SS]] ('%s' at row %d): convert it with as.Date or as.POSIXct",
                   what, times[!readable][1L], which(!readable)[1L]), call. = FALSE)
    part <- function(k) {
      p <- sub(iso, sprintf("\\%d", k), times, perl = TRUE)
      ifelse(p == "", 0, suppressWarnings(as.numeric(p)))
    }
    days <- as.numeric(as.Date(substr(times, 1L, 10L), format = "%Y-%m-%d", optional = TRUE))
    keys <- days * 86400 + part(2) * 3600 + part(3) * 60 + part(4)
  } else {
    keys <- as.numeric(times)
  }
  if (anyNA(keys)) {
    at <- which(is.na(keys))[1L]
    stop(sprintf("%s has a missing or unreadable time stamp at row %d, in %d row(s): drop or fill those rows first",
                 what, at, sum(is.na(keys))), call. = FALSE)
  }
  keys
}

# The rows of each series of `x` (grouped by the column `by`), each in time
# order: sorted by the time column when there is one, ties (and every row
# without one) in the frame's order, reversed for bars that run newest first.
series_rows <- function(x, by, newest_first) {
  if (!is.data.frame(x))
    stop("by needs a data frame with a column naming the series of each row", call. = FALSE)
  if (!is.character(by) || length(by) != 1L || is.na(by))
    stop("by must name one column of x", call. = FALSE)
  if (!by %in% names(x))
    stop(sprintf("x has no column '%s' to group by (its columns: %s)", by,
                 paste(names(x), collapse = ", ")), call. = FALSE)
  keys <- x[[by]]
  if (anyNA(keys))
    stop(sprintf("column '%s' has missing values, in %d row(s)", by, sum(is.na(keys))),
         call. = FALSE)
  group <- match(keys, unique(keys))
  rows <- seq_len(nrow(x))
  tie <- if (newest_first) -rows else rows
  time <- time_column(x)
  sorted <- if (is.null(time)) order(group, tie)
            else order(group, time_keys(time$values, time$name), tie)
  split(sorted, group[sorted])
}

bars_of <- function(x, high, low, close, open) {
  given <- list(open = open, high = high, low = low, close = close)
  named <- vapply(given, is.character, logical(1))
  if (any(named) || (is.null(high) && is.null(low) && is.null(close) && is.null(open))) {
    numeric_given <- !named & !vapply(given, is.null, logical(1))
    if (any(numeric_given))
      stop(sprintf("name the columns of x with strings, or give four numeric vectors, not both (%s is not a string)",
                   names(given)[numeric_given][1L]), call. = FALSE)
    if (is.null(dim(x)) || length(dim(x)) != 2L)
      stop("x must be an OHLC xts, matrix or data frame, or give four numeric vectors",
           call. = FALSE)
    prices <- lapply(PRICE_NAMES, function(what) price_column(x, what, given[[what]]))
    names(prices) <- PRICE_NAMES
  } else {
    if (!is.null(open)) {
      if (!is.null(x)) stop("give the opening prices once: as x or as open", call. = FALSE)
      x <- open
    }
    if (is.null(x) || is.null(high) || is.null(low) || is.null(close))
      stop(paste0("give either one OHLC object or all four of open, high, low and close",
                  if (length(dim(x)) == 2L) " (to pick a column of x, name it: close = \"Adj.Close\")"),
           call. = FALSE)
    prices <- list(open = as_prices(x, "open"), high = as_prices(high, "high"),
                   low = as_prices(low, "low"), close = as_prices(close, "close"))
  }
  lengths <- vapply(prices, length, integer(1))
  if (length(unique(lengths)) != 1L)
    stop(sprintf("open, high, low and close must have equal lengths: %s",
                 paste(sprintf("%s has %d", names(lengths), lengths), collapse = ", ")),
         call. = FALSE)
  prices
}

# The indicators named in `which` for one series, from one pass over its bars.
indicators <- function(prices, which) {
  values <- .Call(teskorin_candles, prices$open, prices$high, prices$low, prices$close,
                  "CandleCode" %in% which, "CandleWeight" %in% which)
  names(values) <- c("CandleCode", "CandleWeight")
  values[which]
}

# The indicators named in `which` for every bar, on the rows as given: each
# series (all rows, or each group of `by`) read oldest first, computed on
# its own, its results put back on its rows.
compute <- function(which, x, high, low, close, open, by, newest_first) {
  if (!is.logical(newest_first) || length(newest_first) != 1L || is.na(newest_first))
    stop("newest_first must be TRUE or FALSE", call. = FALSE)
  prices <- bars_of(x, high, low, close, open)
  n <- length(prices$open)
  if (!is.null(by)) {
    series <- series_rows(x, by, newest_first)
  } else {
    time <- time_column(x)
    if (!is.null(time)) check_time_order(time$values, time$name, newest_first)
    series <- list(if (newest_first) rev(seq_len(n)))
  }
  results <- lapply(which, function(w) rep(NA_real_, n))
  names(results) <- which
  for (rows in series) {
    values <- indicators(if (is.null(rows)) prices else lapply(prices, `[`, rows), which)
    for (w in which)
      if (is.null(rows)) results[[w]] <- values[[w]] else results[[w]][rows] <- values[[w]]
  }
  results
}

on_index_of <- function(x, values, name) {
  if (is.xts(x)) {
    result <- xts(values, order.by = index(x))
    colnames(result) <- name
    return(result)
  }
  values
}

CandleCode <- function(x = NULL, high = NULL, low = NULL, close = NULL, open = NULL, by = NULL,
                       newest_first = FALSE) {
  values <- compute("CandleCode", x, high, low, close, open, by, newest_first)$CandleCode
  on_index_of(x, values, "CandleCode")
}

CandleWeight <- function(x = NULL, high = NULL, low = NULL, close = NULL, open = NULL, by = NULL,
                         newest_first = FALSE) {
  values <- compute("CandleWeight", x, high, low, close, open, by, newest_first)$CandleWeight
  on_index_of(x, values, "CandleWeight")
}

candles <- function(x = NULL, high = NULL, low = NULL, close = NULL, open = NULL, by = NULL,
                    newest_first = FALSE) {
  values <- do.call(cbind, compute(c("CandleCode", "CandleWeight"), x, high, low, close, open,
                                   by, newest_first))
  if (is.xts(x)) return(xts(values, order.by = index(x)))
  result <- as.data.frame(values)
  if (is.data.frame(x)) rownames(result) <- rownames(x)
  result
}

# ---- decode -----------------------------------------------------------------
# Bits 4-6 of a code scale the body from long black (0) to long white (7);
# 3 and 4 are dojis (3: the lower shadow the longer), which open and close
# at one price: their body is none, a class of its own. Bits 2-3 size the
# upper shadow, bits 0-1 the lower shadow inverted. The label is the one
# the tool's --explain prints.
SIZES <- c("none", "small", "medium", "large")
DIRECTIONS <- c("black", "doji", "white")
SCALE_DIRECTION <- c("black", "black", "black", "doji", "doji", "white", "white", "white")
SCALE_BODY <- c("large", "medium", "small", "none", "none", "small", "medium", "large")
SCALE_LABEL <- c("black-large", "black-medium", "black-small", "doji", "doji", "white-small",
                 "white-medium", "white-large")

code_label <- function(value) {
  paste0(SCALE_LABEL[value %/% 16L + 1L], " up-", SIZES[(value %/% 4L) %% 4L + 1L],
         " lo-", SIZES[4L - value %% 4L])
}

decode <- function(code) {
  if (is.xts(code) || is.matrix(code)) {
    if (NCOL(code) != 1L) stop("code must be one column of CandleCode values", call. = FALSE)
    code <- as.vector(coredata(code))
  }
  if (is.factor(code) || !(is.numeric(code) || is.logical(code)))
    stop(sprintf("code must be numeric, not %s", class(code)[1L]), call. = FALSE)
  value <- as.double(code)
  bad <- !is.na(value) & !(value >= 0 & value <= 127 & value == floor(value))
  if (any(bad)) {
    at <- which(bad)[1L]
    stop(sprintf("%s at position %d is not a CandleCode (a whole number from 0 to 127)",
                 format(value[at]), at), call. = FALSE)
  }
  value <- as.integer(value)
  scale <- value %/% 16L + 1L
  label <- rep(NA_character_, length(value))
  label[!is.na(value)] <- code_label(value[!is.na(value)])
  data.frame(direction = factor(SCALE_DIRECTION[scale], levels = DIRECTIONS, ordered = TRUE),
             body = factor(SCALE_BODY[scale], levels = SIZES, ordered = TRUE),
             upper_shadow = factor(SIZES[(value %/% 4L) %% 4L + 1L], levels = SIZES, ordered = TRUE),
             lower_shadow = factor(SIZES[4L - value %% 4L], levels = SIZES, ordered = TRUE),
             label = factor(label, levels = unique(code_label(0:127))))
}
