sample_bars <- function() {
  read.csv(system.file("extdata", "daily-bars.csv", package = "teskorin"))
}

# The C library's expected outputs, written by its reference implementation.
golden <- function(name) {
  read.csv(system.file("extdata", "golden", name, package = "teskorin"))
}

# The first n bars of the library's example series (the golden outputs cover
# its first 60).
example_series <- function(n = 60) {
  bars <- read.csv(system.file("extdata", "example-series.csv", package = "teskorin"))
  stopifnot(n <= nrow(bars))
  as.list(bars[seq_len(n), c("open", "high", "low", "close")])
}

test_that("the bundled sample equals the C library's output", {
  bars <- sample_bars()
  want <- golden("daily-bars.csv")
  expect_identical(CandleCode(bars), as.double(want$CandleCode))
  expect_identical(CandleWeight(bars), as.double(want$CandleWeight))
})

test_that("four vectors: the example series", {
  s <- example_series()
  want <- golden("example-series.csv")
  expect_identical(CandleCode(s$open, s$high, s$low, s$close), as.double(want$CandleCode))
  expect_identical(CandleWeight(s$open, s$high, s$low, s$close), as.double(want$CandleWeight))
  both <- candles(s$open, s$high, s$low, s$close)
  expect_identical(both$CandleCode, as.double(want$CandleCode))
  expect_identical(both$CandleWeight, as.double(want$CandleWeight))
})

test_that("an xts in, an xts on the same index out; columns found as quantmod finds them", {
  bars <- sample_bars()
  series <- xts::xts(bars[, c("Open", "High", "Low", "Close")], order.by = as.Date(bars$Date))
  colnames(series) <- c("TTRC.Open", "TTRC.High", "TTRC.Low", "TTRC.Close")
  code <- CandleCode(series)
  expect_true(xts::is.xts(code))
  expect_identical(zoo::index(code), zoo::index(series))
  expect_identical(as.double(zoo::coredata(code)), as.double(golden("daily-bars.csv")$CandleCode))
  both <- candles(series)
  expect_identical(colnames(both), c("CandleCode", "CandleWeight"))
  expect_identical(as.double(zoo::coredata(both$CandleWeight)),
                   as.double(golden("daily-bars.csv")$CandleWeight))
  matrix_in <- candles(as.matrix(bars[, c("Open", "High", "Low", "Close")]))
  expect_true(is.data.frame(matrix_in))
  expect_identical(matrix_in$CandleCode, as.double(golden("daily-bars.csv")$CandleCode))
})

test_that("the warm-up: the first 55 bars have no value, every count up to 56", {
  s <- example_series()
  for (n in c(1, 54, 55, 56)) {
    code <- CandleCode(s$open[1:n], s$high[1:n], s$low[1:n], s$close[1:n])
    expect_length(code, n)
    expect_true(all(is.na(code[seq_len(min(n, 55))])))
    if (n == 56) expect_false(is.na(code[56]))
  }
  expect_length(CandleCode(numeric(0), numeric(0), numeric(0), numeric(0)), 0)
})

test_that("a missing price blanks the 55 windows that hold it, and only those", {
  bars <- sample_bars()
  clean <- CandleWeight(bars)
  bars$High[200] <- NA
  gapped <- CandleWeight(bars)
  expect_true(all(is.na(gapped[200:254])))
  expect_identical(gapped[-(200:254)], clean[-(200:254)])
})

test_that("errors name the column or length at fault", {
  bars <- sample_bars()
  expect_error(CandleCode(bars[, c("Open", "High", "Close")]), "no low column")
  expect_error(CandleCode(cbind(bars[, -5], Bid.Close = bars$Close, Ask.Close = bars$Close)),
               "more than one close column: Bid.Close, Ask.Close; name the one")
  expect_error(CandleCode(1:3, 1:3, 1:2, 1:3), "low has 2")
  expect_error(CandleCode(1:3, 1:3, 1:3), "all four")
  expect_error(CandleCode(c("a", "b"), 1:2, 1:2, 1:2), "open must be numeric")
  expect_error(CandleCode(1:10), "OHLC")
})

test_that("bars that are not in time order are refused", {
  bars <- sample_bars()
  expect_error(CandleCode(bars[nrow(bars):1, ]), "oldest first.*row 2")
  expect_error(CandleCode(bars[c(1:10, 5, 11:100), ]), "row 11")
})

golden_code <- function() as.double(golden("daily-bars.csv")$CandleCode)
golden_weight <- function() as.double(golden("daily-bars.csv")$CandleWeight)

test_that("extra columns whose names hold a price's name take nothing away", {
  bars <- sample_bars()
  prefixed <- bars[, c("Open", "High", "Low", "Close")]
  names(prefixed) <- paste0("TTRC.", names(prefixed))
  cases <- list(
    `SlowMA beside Low` = cbind(bars, SlowMA = 1),
    `Adj.Close beside Close` = cbind(bars, Adj.Close = bars$Close / 2),
    `close2 beside Close` = cbind(bars, close2 = bars$Close),
    `Open Interest, High-Low range, Lowest` = cbind(bars, Open.Interest = 7, HighLow = 1, Lowest = 0),
    `lower-case names` = setNames(bars, tolower(names(bars))),
    `quantmod names beside SlowMA` = cbind(Date = bars$Date, prefixed, SlowMA = 1, TTRC.Adjusted = 2),
    `an xts with quantmod names and SlowMA` =
      xts::xts(cbind(prefixed, SlowMA = 1), order.by = as.Date(bars$Date)))
  for (name in names(cases)) {
    expect_identical(as.double(CandleCode(cases[[name]])), golden_code(), label = name)
    expect_identical(as.double(candles(cases[[name]])$CandleWeight), golden_weight(), label = name)
  }
})

test_that("open, high, low and close name the columns to use", {
  bars <- sample_bars()
  renamed <- setNames(bars, c("Date", "o", "h", "l", "c", "Volume"))
  swapped <- cbind(bars, Adj.Close = bars$Close * 0.5)
  # Half the close lies below most lows: computed, with a warning.
  adjusted <- warned(CandleCode(bars$Open, bars$High, bars$Low, bars$Close * 0.5),
                     "high below the body or a low above it")
  cases <- list(
    list(x = renamed, args = list(open = "o", high = "h", low = "l", close = "c"), want = golden_code()),
    list(x = as.matrix(renamed[, 2:5]), args = list(open = "o", high = "h", low = "l", close = "c"),
         want = golden_code()),
    list(x = swapped, args = list(close = "Adj.Close"), want = adjusted),
    list(x = xts::xts(swapped[, -1], order.by = as.Date(bars$Date)), args = list(close = "Adj.Close"),
         want = adjusted),
    list(x = NULL, args = list(open = bars$Open, high = bars$High, low = bars$Low, close = bars$Close),
         want = golden_code()))
  for (case in cases) {
    call <- function() do.call(CandleCode, c(list(case$x), case$args))
    got <- if (identical(case$want, adjusted)) warned(call(), "below the body") else call()
    expect_identical(as.double(got), case$want)
  }
  expect_false(identical(adjusted, golden_code()))
})

test_that("column arguments that cannot be used are refused with the reason", {
  bars <- sample_bars()
  cases <- list(
    list(args = list(bars, close = "Schluss"), error = "no column 'Schluss' \\(given as close; its columns: Date, Open"),
    list(args = list(bars, close = c("Close", "Open")), error = "close must name one column"),
    list(args = list(bars, close = bars$Close), error = "name it: close = "),
    list(args = list(bars, high = "High", low = bars$Low), error = "not both \\(low is not a string\\)"),
    list(args = list(bars$Open, bars$High, bars$Low, bars$Close, open = bars$Open),
         error = "opening prices once"),
    list(args = list(cbind(bars, TTRC.Adj.Close = 1, TTRC.Close = 2)[, -5]),
         error = "more than one close column: TTRC.Adj.Close, TTRC.Close"),
    list(args = list(setNames(bars, c("Date", "Open", "High", "Low", "Close", "close"))),
         error = "more than one close column: Close, close"))
  for (case in cases) expect_error(do.call(CandleCode, case$args), case$error)
})

test_that("newest_first reads bars that run newest first and answers on their rows", {
  bars <- sample_bars()
  reversed <- bars[nrow(bars):1, ]
  rownames(reversed) <- NULL
  cases <- list(
    `data frame` = function(f) CandleCode(reversed, newest_first = TRUE),
    `matrix` = function(f) CandleCode(as.matrix(reversed[, 2:5]), newest_first = TRUE),
    `four vectors` = function(f) with(reversed, CandleCode(Open, High, Low, Close, newest_first = TRUE)),
    `weights via candles` = function(f) candles(reversed, newest_first = TRUE)$CandleCode)
  for (name in names(cases))
    expect_identical(cases[[name]](), rev(golden_code()), label = name)
  expect_identical(CandleWeight(reversed, newest_first = TRUE), rev(golden_weight()))
  both <- candles(reversed, newest_first = TRUE)
  expect_identical(both$CandleWeight, rev(golden_weight()))
})

test_that("a column named as a time column is one, in any case; other names are not", {
  reversed <- sample_bars()[300:1, ]
  cases <- list(list(name = "Date", time = TRUE), list(name = "TIMESTAMP", time = TRUE),
                list(name = "datetime", time = TRUE), list(name = "Time", time = TRUE),
                list(name = "When", time = FALSE), list(name = "Dated", time = FALSE))
  for (case in cases) {
    frame <- setNames(reversed, c(case$name, names(reversed)[-1]))
    if (case$time) {
      expect_error(CandleCode(frame), sprintf("column '%s' goes back in time at row 2", case$name),
                   label = case$name)
    } else {
      expect_length(warned(CandleCode(frame), "taken in row order"), 300L)
    }
  }
})

test_that("the time order is checked the way the bars are said to run", {
  bars <- sample_bars()
  series <- xts::xts(bars[, 2:5], order.by = as.Date(bars$Date))
  cases <- list(
    list(x = bars, newest_first = TRUE, error = "must run newest first.*goes forward in time at row 2"),
    list(x = bars[c(300:1, 301), ], newest_first = TRUE, error = "goes forward in time at row 301"),
    list(x = bars[nrow(bars):1, ], newest_first = FALSE, error = "oldest first.*row 2.*newest_first = TRUE"),
    list(x = series, newest_first = TRUE, error = "the index goes forward in time at row 2"))
  for (case in cases)
    expect_error(CandleCode(case$x, newest_first = case$newest_first), case$error)
  expect_error(CandleCode(bars, newest_first = NA), "TRUE or FALSE")
  expect_error(CandleCode(bars, newest_first = "yes"), "TRUE or FALSE")
})

# Two series of the sample under one frame: A whole, B its first 300 bars.
two_series <- function() {
  bars <- sample_bars()
  rbind(cbind(bars, Symbol = "A"), cbind(bars[1:300, ], Symbol = "B"))
}

test_that("by computes each series on its own, in the frame's order, on the rows as given", {
  frame <- two_series()
  n <- nrow(sample_bars())
  want_code <- c(golden_code(), golden_code()[1:300])
  want_weight <- c(golden_weight(), golden_weight()[1:300])
  set.seed(7)
  shuffled <- sample(nrow(frame))
  # The same rows with each series put back in time order, where its
  # rows lie among the other's as shuffled.
  kept <- shuffled
  for (s in c("A", "B")) {
    at <- frame$Symbol[shuffled] == s
    kept[at] <- sort(shuffled[at])
  }
  interleaved <- order(c(seq_len(n), seq_len(300)), frame$Symbol)
  dated <- transform(frame, Date = as.Date(Date))
  cases <- list(
    list(rows = seq_len(nrow(frame)), frame = frame),
    list(rows = shuffled, frame = frame),
    list(rows = interleaved, frame = frame),
    list(rows = shuffled, frame = dated),
    list(rows = shuffled, frame = transform(frame, Date = as.POSIXct(Date, tz = "UTC"))),
    list(rows = shuffled, frame = transform(frame, Symbol = factor(Symbol))))
  for (case in cases) {
    rows <- case$rows
    if (identical(rows, shuffled)) {
      # Rows out of time order are refused at the first in the frame that
      # goes back within its series, never sorted.
      symbols <- frame$Symbol[rows]
      previous <- ave(rows, symbols, FUN = function(r) c(NA, r[-length(r)]))
      at <- which(rows < previous)[1L]
      expect_error(candles(case$frame[rows, ], by = "Symbol"),
                   sprintf("goes back in time at row %d within Symbol '%s' \\(.*, row %d\\)", at,
                           symbols[at], match(previous[at], rows)))
      rows <- kept
    }
    got <- candles(case$frame[rows, ], by = "Symbol")
    expect_identical(got$CandleCode, want_code[rows])
    expect_identical(got$CandleWeight, want_weight[rows])
    expect_identical(rownames(got), rownames(frame)[rows])
    expect_identical(CandleWeight(case$frame[rows, ], by = "Symbol"), want_weight[rows])
  }
  # Newest first: each series read in reverse, with a time or without.
  reversed <- frame[nrow(frame):1, ]
  expect_identical(CandleCode(reversed, by = "Symbol", newest_first = TRUE), rev(want_code))
  expect_identical(CandleCode(transform(reversed, Date = "2024-01-02"), by = "Symbol",
                              newest_first = TRUE, allow_repeated_times = TRUE), rev(want_code))
  untimed <- frame[, names(frame) != "Date"]
  untimed_code <- function(...) warned(CandleCode(...), "taken in row order")
  expect_identical(untimed_code(untimed, by = "Symbol"), want_code)
  expect_identical(untimed_code(untimed[interleaved, ], by = "Symbol"), want_code[interleaved])
  expect_identical(untimed_code(untimed[rev(interleaved), ], by = "Symbol", newest_first = TRUE),
                   want_code[rev(interleaved)])
})

test_that("by refuses what it cannot order", {
  frame <- two_series()
  year_slashed <- transform(frame, Date = format(as.Date(Date), "%Y/%m/%d"))
  gap <- frame
  gap$Date[10] <- NA
  unkeyed <- frame
  unkeyed$Symbol[3] <- NA
  cases <- list(
    list(x = frame, by = "Ticker", error = "no column 'Ticker' to group by"),
    list(x = frame, by = c("Symbol", "Date"), error = "by must name one column"),
    list(x = unkeyed, by = "Symbol", error = "column 'Symbol' has missing values, in 1 row"),
    list(x = year_slashed, by = "Symbol", error = "not a date or time in a format read here.*'1985/01/02' at row 1.*as.Date"),
    list(x = gap, by = "Symbol", error = "missing or unreadable time stamp at row 10"),
    list(x = transform(frame, Date = sub("-01-", "-13-", Date)), by = "Symbol",
         error = "unreadable time stamp at row 1,"),
    list(x = xts::xts(sample_bars()[, 2:5], order.by = as.Date(sample_bars()$Date)), by = "Symbol",
         error = "by needs a data frame"))
  for (case in cases) expect_error(CandleCode(case$x, by = case$by), case$error)
})

test_that("by reads ISO text stamps with their time of day", {
  # Two bars a day: ordered by date alone, the afternoon bar could come first.
  s <- example_series(120)
  stamps <- sprintf("2024-%02d-%02d%s", 1 + (0:119 %/% 2) %/% 28, 1 + (0:119 %/% 2) %% 28,
                    ifelse(0:119 %% 2 == 0, " 09:30", "T14:00:00.5"))
  frame <- data.frame(time = stamps, Open = s$open, High = s$high, Low = s$low, Close = s$close,
                      Symbol = "X")
  swapped <- c(2, 1, 3:120)
  want <- CandleCode(s$open, s$high, s$low, s$close)
  expect_identical(CandleCode(frame, by = "Symbol"), want)
  expect_error(CandleCode(frame[swapped, ], by = "Symbol"),
               "goes back in time at row 2 within Symbol 'X' \\(2024-01-01 09:30 after 2024-01-01T14:00:00.5, row 1\\)")
})

test_that("decode names the classes a code packs", {
  # Labels as the tool's --explain prints them for codes 8, 49 and 124.
  cases <- data.frame(
    code = c(0, 8, 48, 49, 64, 79, 80, 124, 127, NA),
    direction = c("black", "black", "doji", "doji", "doji", "doji", "white", "white", "white", NA),
    body = c("large", "large", "none", "none", "none", "none", "small", "large", "large", NA),
    upper_shadow = c("none", "medium", "none", "none", "none", "large", "none", "large", "large", NA),
    lower_shadow = c("large", "large", "large", "medium", "large", "none", "large", "large", "none", NA),
    label = c("black-large up-none lo-large", "black-large up-medium lo-large",
              "doji up-none lo-large", "doji up-none lo-medium", "doji up-none lo-large",
              "doji up-large lo-none", "white-small up-none lo-large",
              "white-large up-large lo-large", "white-large up-large lo-none", NA),
    stringsAsFactors = FALSE)
  for (input in list(cases$code, as.integer(cases$code))) {
    got <- decode(input)
    expect_identical(names(got), c("direction", "body", "upper_shadow", "lower_shadow", "label"))
    for (column in names(got)) expect_identical(as.character(got[[column]]), cases[[column]],
                                                label = column)
  }
  got <- decode(cases$code)
  expect_identical(levels(got$direction), c("black", "doji", "white"))
  for (column in c("body", "upper_shadow", "lower_shadow"))
    expect_identical(levels(got[[column]]), c("none", "small", "medium", "large"))
  expect_true(all(vapply(got[1:4], is.ordered, logical(1))))
  expect_true(got$body[1] > got$body[3])
  # Every label once, in code order: the two doji rows share theirs.
  every <- decode(0:127)
  expect_identical(levels(every$label), unique(as.character(every$label)))
  expect_length(levels(every$label), 112L)
  expect_identical(as.character(every$label[49:64]), as.character(every$label[65:80]))
})

test_that("decode of a sample's codes: directions as the bars run, every doji in a group", {
  bars <- sample_bars()
  code <- CandleCode(bars)
  classes <- decode(code)
  valued <- !is.na(code)
  open <- bars$Open[valued]
  close <- bars$Close[valued]
  expect_identical(as.character(classes$direction[valued]),
                   ifelse(close > open, "white", ifelse(close < open, "black", "doji")))
  expect_true(any(classes$direction == "doji", na.rm = TRUE))
  counts <- table(classes$direction, classes$body)
  expect_identical(sum(counts), sum(valued))
  expect_identical(sum(counts["doji", ]), sum(close == open))
  series <- xts::xts(bars[, 2:5], order.by = as.Date(bars$Date))
  expect_identical(decode(CandleCode(series)), classes)
})

test_that("decode refuses what is not a code", {
  cases <- list(list(128, "128 at position 1 is not a CandleCode"),
                list(c(1, -1), "-1 at position 2"),
                list(c(NA, 1.5), "1.5 at position 2"),
                list(Inf, "Inf at position 1"),
                list("12", "must be numeric, not character"),
                list(factor(1), "must be numeric, not factor"),
                list(matrix(0, 2, 2), "one column"))
  for (case in cases) expect_error(decode(case[[1]]), case[[2]])
  expect_identical(nrow(decode(numeric(0))), 0L)
})
