# Candle codes and weights for xts series, matrices, data frames or four
# numeric vectors.

# The column of `x` named like `pattern`, found as quantmod's Op(), Hi(),
# Lo() and Cl() find theirs: by pattern, in any case.
price_column <- function(x, pattern, what) {
  names <- colnames(x)
  if (is.null(names)) stop("x has no column names; name them Open, High, Low and Close", call. = FALSE)
  found <- grep(pattern, names, ignore.case = TRUE)
  if (length(found) == 0L)
    stop(sprintf("x has no %s column (looked for a name containing '%s', in any case, among: %s)",
                 what, pattern, paste(names, collapse = ", ")), call. = FALSE)
  if (length(found) > 1L)
    stop(sprintf("x has more than one %s column: %s", what,
                 paste(names[found], collapse = ", ")), call. = FALSE)
  as_prices(if (is.data.frame(x)) x[[found]] else coredata(x)[, found], names[found])
}

as_prices <- function(values, what) {
  if (is.factor(values) || !(is.numeric(values) || is.logical(values)))
    stop(sprintf("%s must be numeric, not %s", what, class(values)[1L]), call. = FALSE)
  as.double(values)
}

# A data frame's time column, when it has one: a Date, POSIXct or a column
# named date, time, datetime or timestamp.
time_column <- function(x) {
  for (name in names(x)) {
    column <- x[[name]]
    if (inherits(column, c("Date", "POSIXt")) ||
        tolower(name) %in% c("date", "time", "datetime", "timestamp"))
      return(list(name = name, values = column))
  }
  NULL
}

check_time_order <- function(times, what) {
  if (is.character(times)) times <- as.POSIXct(times, tz = "UTC", optional = TRUE)
  if (!anyNA(times) && is.unsorted(times)) {
    at <- which(diff(as.numeric(times)) < 0)[1L] + 1L
    stop(sprintf("bars must run oldest first: %s goes back in time at row %d", what, at),
         call. = FALSE)
  }
}

bars_of <- function(x, high, low, close) {
  if (!is.null(high) || !is.null(low) || !is.null(close)) {
    if (is.null(high) || is.null(low) || is.null(close))
      stop("give either one OHLC object or all four of open, high, low and close", call. = FALSE)
    prices <- list(open = as_prices(x, "open"), high = as_prices(high, "high"),
                   low = as_prices(low, "low"), close = as_prices(close, "close"))
  } else {
    if (is.null(dim(x)) || length(dim(x)) != 2L)
      stop("x must be an OHLC xts, matrix or data frame, or give four numeric vectors",
           call. = FALSE)
    if (is.data.frame(x)) {
      time <- time_column(x)
      if (!is.null(time)) check_time_order(time$values, sprintf("column '%s'", time$name))
    }
    prices <- list(open = price_column(x, "Open", "open"), high = price_column(x, "High", "high"),
                   low = price_column(x, "Low", "low"), close = price_column(x, "Close", "close"))
  }
  lengths <- vapply(prices, length, integer(1))
  if (length(unique(lengths)) != 1L)
    stop(sprintf("open, high, low and close must have equal lengths: %s",
                 paste(sprintf("%s has %d", names(lengths), lengths), collapse = ", ")),
         call. = FALSE)
  prices
}

indicator <- function(prices, weight) {
  .Call(teskorin_indicator, prices$open, prices$high, prices$low, prices$close, weight)
}

on_index_of <- function(x, values, name) {
  if (is.xts(x)) {
    result <- xts(values, order.by = index(x))
    colnames(result) <- name
    return(result)
  }
  values
}

CandleCode <- function(x, high = NULL, low = NULL, close = NULL) {
  on_index_of(x, indicator(bars_of(x, high, low, close), FALSE), "CandleCode")
}

CandleWeight <- function(x, high = NULL, low = NULL, close = NULL) {
  on_index_of(x, indicator(bars_of(x, high, low, close), TRUE), "CandleWeight")
}

candles <- function(x, high = NULL, low = NULL, close = NULL) {
  prices <- bars_of(x, high, low, close)
  values <- cbind(CandleCode = indicator(prices, FALSE), CandleWeight = indicator(prices, TRUE))
  if (is.xts(x)) return(xts(values, order.by = index(x)))
  result <- as.data.frame(values)
  if (is.data.frame(x)) rownames(result) <- rownames(x)
  result
}
