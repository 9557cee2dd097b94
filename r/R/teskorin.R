# Candle codes and weights for xts series, matrices, data frames or four
# numeric vectors.

PRICE_NAMES <- c("open", "high", "low", "close")

# The column of `x` holding the `what` prices: the one named `name` when
# given, else found by name in any case. An exact name wins (folded, so that
# "<CLOSE>", as read.csv leaves it "X.CLOSE.", is one), so an extra
# "Adj.Close" or "SlowMA" beside "Close" and "Low" takes nothing away; then
# a whole word of the name ("TTRC.Low", not "SlowMA"); then, as quantmod's
# Op(), Hi(), Lo() and Cl() find theirs, any name containing it. The
# column's name.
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
    tiers <- list(which(lowered == what | fold_name(names) == what),
                  which(vapply(words, function(w) what %in% w, logical(1))),
                  grep(what, lowered, fixed = TRUE))
    found <- integer(0)
    for (tier in tiers) if (length(tier) > 0L) { found <- tier; break }
    if (length(found) == 0L)
      stop(sprintf("x has no %s column (looked for a name containing '%s', in any case, among: %s); name the one to use with %s = \"...\"",
                   what, what, paste(names, collapse = ", "), what), call. = FALSE)
    if (length(found) > 1L)
      stop(sprintf("x has more than one %s column: %s; name the one to use with %s = \"%s\"",
                   what, paste(names[found], collapse = ", "), what, names[found[1L]]),
           call. = FALSE)
  }
  names[found]
}

# Prices as doubles, refused when they are no numbers. Logicals are refused
# as text is (TRUE would be a price of 1), but a column with nothing in it
# reads as logical NA and is missing prices. integer64 (bit64) holds each
# value's bits in a double, which as.double would hand over as they are:
# read as integers in C. Length is checked before anything is copied.
as_prices <- function(values, what) {
  if (length(values) > .Machine$integer.max)
    stop(sprintf("%s has %.0f bars, more than a 32-bit count holds (%d)", what,
                 as.numeric(length(values)), .Machine$integer.max), call. = FALSE)
  if (inherits(values, "integer64")) return(.Call(teskorin_int64_prices, unclass(values)))
  if (is.logical(values) && all(is.na(values))) return(as.double(values))
  if (is.factor(values) || is.logical(values) || !is.numeric(values) || is.object(values) &&
      !is.numeric(unclass(values)))
    stop(sprintf("%s must be numeric, not %s", what, class(values)[1L]), call. = FALSE)
  as.double(values)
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
    columns <- vapply(PRICE_NAMES, function(what) price_column(x, what, given[[what]]), "")
    prices <- lapply(columns, function(name)
      as_prices(if (is.data.frame(x)) x[[name]] else coredata(x)[, name], name))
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
    columns <- PRICE_NAMES
  }
  names(prices) <- PRICE_NAMES
  names(columns) <- PRICE_NAMES
  lengths <- vapply(prices, length, numeric(1))
  if (length(unique(lengths)) != 1L)
    stop(sprintf("open, high, low and close must have equal lengths: %s",
                 paste(sprintf("%s has %.0f", names(lengths), lengths), collapse = ", ")),
         call. = FALSE)
  list(prices = prices, columns = columns)
}

# Prices the library would read as infinity are refused; bars whose high
# lies below the body or whose low above it are computed, with a warning,
# for they are usually a data error (a close from an adjusted column,
# columns swapped). Rows are those of x as given.
check_prices <- function(prices, columns) {
  scan <- .Call(teskorin_scan, prices$open, prices$high, prices$low, prices$close)
  if (scan[1L] > 0) {
    row <- scan[1L]
    what <- PRICE_NAMES[scan[2L]]
    stop(sprintf("%s holds %s at row %.0f, beyond single precision (at most 3.4028235e38 in magnitude), in which prices are computed",
                 columns[[what]], format(prices[[what]][row], digits = 15L), row), call. = FALSE)
  }
  if (scan[3L] > 0)
    warning(warningCondition(
      sprintf("%.0f bar(s) with a high below the body or a low above it, the first at row %.0f; computed as they stand",
              scan[3L], scan[4L]), class = "teskorin_contradiction_warning"))
}

# The indicators named in `which` for one series, from one pass over its bars.
indicators <- function(prices, which) {
  values <- .Call(teskorin_candles, prices$open, prices$high, prices$low, prices$close,
                  "CandleCode" %in% which, "CandleWeight" %in% which)
  names(values) <- c("CandleCode", "CandleWeight")
  values[which]
}

flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    stop(sprintf("%s must be TRUE or FALSE", name), call. = FALSE)
  value
}

# The indicators named in `which` for every bar, on the rows as given: each
# series (all rows, or each group of `by`) read oldest first, computed on
# its own, its results put back on its rows.
compute <- function(which, x, high, low, close, open, by, newest_first, time, check_order,
                    allow_repeated_times) {
  flag(newest_first, "newest_first")
  flag(check_order, "check_order")
  flag(allow_repeated_times, "allow_repeated_times")
  bars <- bars_of(x, high, low, close, open)
  prices <- bars$prices
  n <- length(prices$open)
  framed <- !is.null(dim(x)) && length(dim(x)) == 2L
  if (!is.null(time) && !check_order)
    stop("time orders the bars by a column, which check_order = FALSE says not to read",
         call. = FALSE)
  if (!is.null(time) && (!framed || is.xts(x)))
    stop(if (is.xts(x)) "an xts is ordered by its index: time names a column of a data frame or matrix"
         else "time names a column of x, which takes an OHLC data frame or matrix", call. = FALSE)
  order_time <- if (check_order && framed) time_of(x, time)
  check_prices(prices, bars$columns)
  if (check_order && is.data.frame(x) && is.null(order_time))
    warning(warningCondition(
      "x has no time column (a Date or POSIXct, or one named as a time, such as Date, Time or Timestamp), so the bars are taken in row order, oldest first; say so with check_order = FALSE, which silences this warning, or name the time column with time = \"...\"",
      class = "teskorin_order_warning"))
  if (!is.null(by)) {
    series <- series_rows(x, by, order_time, newest_first, allow_repeated_times)
  } else {
    if (!is.null(order_time)) check_time_order(x, order_time, newest_first, allow_repeated_times)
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
                       newest_first = FALSE, time = NULL, check_order = TRUE,
                       allow_repeated_times = FALSE) {
  values <- compute("CandleCode", x, high, low, close, open, by, newest_first, time, check_order,
                    allow_repeated_times)$CandleCode
  on_index_of(x, values, "CandleCode")
}

CandleWeight <- function(x = NULL, high = NULL, low = NULL, close = NULL, open = NULL, by = NULL,
                         newest_first = FALSE, time = NULL, check_order = TRUE,
                         allow_repeated_times = FALSE) {
  values <- compute("CandleWeight", x, high, low, close, open, by, newest_first, time,
                    check_order, allow_repeated_times)$CandleWeight
  on_index_of(x, values, "CandleWeight")
}

candles <- function(x = NULL, high = NULL, low = NULL, close = NULL, open = NULL, by = NULL,
                    newest_first = FALSE, time = NULL, check_order = TRUE,
                    allow_repeated_times = FALSE) {
  values <- do.call(cbind, compute(c("CandleCode", "CandleWeight"), x, high, low, close, open,
                                   by, newest_first, time, check_order, allow_repeated_times))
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
