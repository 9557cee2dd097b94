# The order of the bars: what orders them, what is refused and what each
# refusal suggests (every hint names an argument that exists, and following
# it works).

bars_frame <- function(n = 200) {
  bars <- read.csv(system.file("extdata", "daily-bars.csv", package = "teskorin"))
  bars[seq_len(n), ]
}

vectors_code <- function(frame) CandleCode(frame$Open, frame$High, frame$Low, frame$Close)
vectors_weight <- function(frame) CandleWeight(frame$Open, frame$High, frame$Low, frame$Close)

# The arguments a message suggests (`name = `) must be arguments of candles().
expect_hints_exist <- function(message) {
  named <- regmatches(message, gregexpr("\\b[a-z_]+(?= = )", message, perl = TRUE))[[1L]]
  expect_true(all(named %in% names(formals(candles))),
              label = sprintf("the arguments named in \"%s\"", message))
}

refusal <- function(expr) {
  message <- tryCatch({
    expr
    NULL
  }, error = conditionMessage)
  expect_false(is.null(message), label = "an error")
  if (!is.null(message)) expect_hints_exist(message)
  message
}

test_that("ISO stamps without their seconds order against those that differ only in seconds", {
  bars <- bars_frame(120)
  minute <- sprintf("2024-01-02 09:%02d", 0:59)
  # Each minute written bare, then its 20th and 40th second.
  stamps <- as.vector(rbind(minute[1:40], paste0(minute[1:40], ":20"), paste0(minute[1:40], ":40")))[1:120]
  frame <- data.frame(Time = stamps, bars[, c("Open", "High", "Low", "Close")])
  want <- vectors_code(frame)
  expect_identical(CandleCode(frame), want)
  for (k in c(2, 3, 59)) {
    back <- frame
    back$Time[c(k, k + 1)] <- back$Time[c(k + 1, k)]
    expect_error(CandleCode(back), sprintf("goes back in time at row %d \\(", k + 1), label = k)
  }
  # :09 is less than :10, not more (as a seconds field read as 9 tenths
  # would make it), and a fraction counts.
  fine <- transform(frame[1:3, ], Time = c("2024-01-02 09:30:09", "2024-01-02 09:30:10",
                                           "2024-01-02 09:30:10.5"))
  expect_silent(CandleCode(fine))
  expect_error(CandleCode(fine[c(1, 3, 2), ]), "goes back in time at row 3")
  # Under by= the rows are taken as given, never sorted: shuffled, they are
  # refused at the first row whose stamp comes before the one above it.
  set.seed(11)
  shuffled <- sample(120)
  framed <- cbind(frame, Symbol = "X")[shuffled, ]
  expect_error(CandleCode(framed, by = "Symbol"),
               sprintf("goes back in time at row %d within Symbol 'X' \\(", which(diff(shuffled) < 0)[1L] + 1L))
  expect_identical(CandleCode(framed[order(shuffled), ], by = "Symbol"), want)
})

test_that("a time column is found by its type, its folded name or time =", {
  bars <- bars_frame()
  prices <- bars[, c("Open", "High", "Low", "Close")]
  reversed <- rev(seq_len(nrow(bars)))
  day <- as.Date(bars$Date)
  cases <- list(
    `a Date under any name` = data.frame(When = day, prices),
    `POSIXct in New York` = data.frame(Stamp = as.POSIXct(bars$Date, tz = "America/New_York"), prices),
    `POSIXlt` = data.frame(Stamp = I(as.POSIXlt(bars$Date, tz = "UTC")), prices),
    `<DATE>` = setNames(data.frame(bars$Date, prices), c("<DATE>", names(prices))),
    `read.csv's X.DATE.` = setNames(data.frame(bars$Date, prices), c("X.DATE.", names(prices))),
    `trade_date` = data.frame(trade_date = bars$Date, prices),
    `Open Time, epoch seconds` = setNames(data.frame(as.numeric(as.POSIXct(bars$Date, tz = "UTC")), prices),
                                          c("Open Time", names(prices))),
    `open_time, epoch milliseconds` = data.frame(open_time = as.numeric(as.POSIXct(bars$Date, tz = "UTC")) * 1000, prices),
    `Fecha, text` = data.frame(Fecha = bars$Date, prices),
    `epoch milliseconds as text` = data.frame(
      Timestamp = format(as.numeric(as.POSIXct(bars$Date, tz = "UTC")) * 1000, scientific = FALSE), prices),
    `an integer Timestamp` = data.frame(Timestamp = as.integer(as.POSIXct(bars$Date, tz = "UTC")), prices))
  for (name in names(cases)) {
    frame <- cases[[name]]
    expect_no_warning(got <- CandleCode(frame), message = name)
    expect_identical(got, vectors_code(bars), label = name)
    message <- refusal(CandleCode(frame[reversed, ]))
    expect_match(message, "goes back in time at row 2 .*newest_first = TRUE", label = name)
    expect_identical(CandleCode(frame[reversed, ], newest_first = TRUE), rev(vectors_code(bars)),
                     label = name)
  }
  # time = names a column of any name; it wins over a time column found.
  named <- data.frame(Date = bars$Date[reversed], seq = seq_len(nrow(bars)), prices)
  expect_error(CandleCode(named), "goes back")
  expect_identical(CandleCode(named, time = "seq"), vectors_code(bars))
  expect_error(CandleCode(named, time = "Seq"), "no column 'Seq' to order the bars by")
  expect_error(CandleCode(named, time = "seq", check_order = FALSE), "check_order = FALSE")
  expect_error(CandleCode(bars$Open, bars$High, bars$Low, bars$Close, time = "seq"),
               "time names a column of x")
})

test_that("a date and a time of day apart are joined into one stamp", {
  bars <- bars_frame(120)
  prices <- bars[, c("Open", "High", "Low", "Close")]
  days <- format(as.Date("2024-03-04") + 0:1)
  clock <- sprintf("%02d:%02d", 9 + (0:59 * 5) %/% 60, (0:59 * 5) %% 60)
  want <- vectors_code(prices)
  cases <- list(
    `Date and Time` = data.frame(Date = rep(days, each = 60), Time = clock, prices),
    `Date typed and Time` = data.frame(Date = rep(as.Date(days), each = 60), Time = clock, prices),
    `<DATE> and <TIME>, integers` = setNames(
      data.frame(rep(c(20240304L, 20240305L), each = 60), as.integer(sub(":", "", clock)) * 100L, prices),
      c("X.DATE.", "X.TIME.", names(prices))),
    `<DATE> and <TIME> as text` = setNames(
      data.frame(rep(c("20240304", "20240305"), each = 60), sprintf("%s00", sub(":", "", clock)), prices),
      c("X.DATE.", "X.TIME.", names(prices))),
    `Datum and Zeit` = data.frame(Datum = rep(c("04.03.2024", "05.03.2024"), each = 60),
                                  Zeit = paste0(clock, ":00"), prices),
    `trade_date and trade_time` = data.frame(trade_date = rep(days, each = 60), trade_time = clock, prices),
    `Time before Fecha` = data.frame(Time = clock, Fecha = rep(days, each = 60), prices),
    `time = a date and a time` = data.frame(d = rep(days, each = 60), t = clock, prices))
  for (name in names(cases)) {
    frame <- cases[[name]]
    time <- if (name == "time = a date and a time") c("d", "t")
    expect_identical(CandleCode(frame, time = time), want, label = name)
    # The second day's bars reversed: the time goes back within the day.
    back <- frame[c(1:60, 120:61), ]
    expect_error(CandleCode(back, time = time), "goes back in time at row 62", label = name)
  }
  # Named by time = alone, a date repeats.
  frame <- cases[["Date and Time"]]
  message <- refusal(CandleCode(frame, time = "Date"))
  expect_match(message, "repeats the time stamp 2024-03-04 at row 2, in 118 row\\(s\\)")
  expect_match(message, "allow_repeated_times = TRUE")
})

test_that("text dates are read in the format of the first stamp", {
  bars <- bars_frame()
  day <- as.Date(bars$Date)
  prices <- bars[, c("Open", "High", "Low", "Close")]
  reversed <- rev(seq_len(nrow(bars)))
  formats <- c(us = "%m/%d/%Y", day_first = "%d/%m/%Y", dotted = "%d.%m.%Y", compact = "%Y%m%d",
               iso_clock = "%Y-%m-%dT%H:%M:%S", us_clock = "%m/%d/%Y %H:%M")
  for (name in names(formats)) {
    frame <- data.frame(Date = format(day, formats[[name]]), prices)
    expect_identical(CandleCode(frame), vectors_code(bars), label = name)
    # Newest first, as some sources give them: seen going back, refused.
    message <- refusal(CandleCode(frame[reversed, ]))
    expect_match(message, "goes back in time at row 2 .*newest_first = TRUE", label = name)
    expect_identical(CandleCode(frame[reversed, ], newest_first = TRUE), rev(vectors_code(bars)),
                     label = name)
  }
  # 01/02/2024 reads either way: month first, unless a later stamp reads
  # only day first (13/02/2024).
  month_first <- data.frame(Date = c("01/02/2024", "01/03/2024", "02/01/2024"), prices[1:3, ])
  expect_silent(CandleCode(month_first))
  day_first <- data.frame(Date = c("01/02/2024", "02/01/2024", "13/02/2024"), prices[1:3, ])
  expect_error(CandleCode(day_first), "goes back in time at row 2")
  mixed <- data.frame(Date = c("2024-01-02", "03.01.2024", "2024-01-04"), prices[1:3, ])
  expect_error(CandleCode(mixed), "in the format of its first stamp '2024-01-02'.*'03.01.2024' at row 2")
  offsets <- data.frame(Date = c("2024-01-02 10:00+01:00", "2024-01-02 09:30Z", "2024-01-02T10:00:00-00:30"),
                        prices[1:3, ])
  expect_silent(CandleCode(offsets))
  expect_error(CandleCode(offsets[c(2, 1, 3), ]), "goes back in time at row 2")
  unreadable <- data.frame(Date = c("2024-01-02", "2024-02-30", "2024-01-04"), prices[1:3, ])
  expect_error(CandleCode(unreadable), "unreadable time stamp at row 2")
  expect_identical(CandleCode(unreadable, check_order = FALSE), vectors_code(prices[1:3, ]))
})

test_that("several series taken as one are refused, with a hint to by that works", {
  bars <- bars_frame(120)
  a <- bars
  b <- transform(bars, Open = Open * 2, High = High * 2, Low = Low * 2, Close = Close * 2)
  want <- c(vectors_code(a), vectors_code(b))
  long <- rbind(cbind(a, Symbol = "A"), cbind(b, Symbol = "B"))
  by_date <- order(long$Date, long$Symbol)
  # Ordered by date, then symbol: every date twice.
  message <- refusal(CandleCode(long[by_date, ]))
  expect_match(message, "repeats the time stamp 1985-01-02 at row 2, in 120 row\\(s\\)")
  expect_match(message, "by = \"Symbol\"")
  expect_match(message, "allow_repeated_times = TRUE")
  expect_identical(CandleCode(long[by_date, ], by = "Symbol"), want[by_date])
  # One symbol after the other: the time goes back where the second starts.
  message <- refusal(CandleCode(long))
  expect_match(message, "goes back in time at row 121 .*by = \"Symbol\"")
  expect_identical(CandleCode(long, by = "Symbol"), want)
  # Two symbols' xts bound together interleave, each stamp twice.
  as_xts <- function(f) xts::xts(f[, c("Open", "High", "Low", "Close")], order.by = as.Date(f$Date))
  bound <- rbind(as_xts(a), as_xts(b))
  message <- refusal(CandleCode(bound))
  expect_match(message, "the index repeats the time stamp .* at row 2, in 120 row\\(s\\)")
  expect_match(message, "data frame with a column naming each and by = ")
  expect_match(message, "allow_repeated_times = TRUE")
  framed <- data.frame(Date = zoo::index(bound), zoo::coredata(bound),
                       Symbol = rep(c("A", "B"), 120))
  expect_identical(CandleCode(framed, by = "Symbol"), as.vector(rbind(vectors_code(a), vectors_code(b))))
  # Rows of a symbol that run newest first under by.
  message <- refusal(CandleCode(long[rev(by_date), ], by = "Symbol"))
  expect_match(message, "goes back in time at row 3 within Symbol 'B'.*newest_first = TRUE")
  expect_identical(CandleCode(long[rev(by_date), ], by = "Symbol", newest_first = TRUE), want[rev(by_date)])
})

test_that("by takes each symbol's rows in the frame's order, a fault named by its row in the frame", {
  bars <- bars_frame(120)
  b <- transform(bars, Open = Open * 2, High = High * 2, Low = Low * 2, Close = Close * 2)
  long <- rbind(cbind(bars, Symbol = "A"), cbind(b, Symbol = "B"))
  # A and B in turn: B's bar k on row 2k.
  frame <- long[order(long$Date, long$Symbol), ]
  rownames(frame) <- NULL
  want <- as.vector(rbind(vectors_code(bars), vectors_code(b)))
  expect_identical(CandleCode(frame, by = "Symbol"), want)
  b_rows <- seq(2, 240, by = 2)
  swapped <- frame[replace(seq_len(240), c(60, 62), c(62, 60)), ]
  repeated <- replace(frame, "Date", list(replace(frame$Date, 62, frame$Date[60])))
  b_reversed <- frame[replace(seq_len(240), b_rows, rev(b_rows)), ]
  newest <- frame[240:1, ]
  newest_swapped <- newest[replace(seq_len(240), c(59, 61), c(61, 59)), ]
  b_forward <- b_reversed[240:1, ]
  cases <- list(
    `a step back within B` = list(swapped, list(), "goes back in time at row 62 within Symbol 'B' \\([^)]*, row 60\\)$"),
    `a stamp repeated within B` = list(repeated, list(),
      "repeats the time stamp [0-9-]+ within Symbol 'B' \\(row 62\\), in 1 row\\(s\\).*allow_repeated_times = TRUE"),
    `B newest first, A oldest first` = list(b_reversed, list(),
      "goes back in time at row 4 within Symbol 'B' \\([^)]*, row 2\\); the rows of Symbol 'B' run newest first, those of other series oldest first: give every series in one order$"),
    `a step forward within B, newest first` = list(newest_swapped, list(newest_first = TRUE),
      "newest_first = TRUE\\): column 'Date' goes forward in time at row 61 within Symbol 'B' \\([^)]*, row 59\\)$"),
    `B oldest first, A newest first` = list(b_forward, list(newest_first = TRUE),
      "goes forward in time at row 3 within Symbol 'B' \\([^)]*, row 1\\); the rows of Symbol 'B' run oldest first, those of other series newest first: give every series in one order$"))
  for (name in names(cases)) {
    case <- cases[[name]]
    message <- refusal(do.call(CandleCode, c(list(case[[1L]], by = "Symbol"), case[[2L]])))
    expect_match(message, case[[3L]], label = name)
  }
  # Shared stamps allowed: the values, the rows as given.
  expect_identical(CandleCode(repeated, by = "Symbol", allow_repeated_times = TRUE), want)
  # Newest first: each symbol read in reverse, results on the rows as given.
  expect_identical(CandleCode(newest, by = "Symbol", newest_first = TRUE), rev(want))
  # check_order = FALSE: each symbol's rows as they stand, their time unread.
  per_symbol <- function(f) {
    got <- numeric(nrow(f))
    for (s in unique(f$Symbol)) got[f$Symbol == s] <- vectors_code(f[f$Symbol == s, ])
    got
  }
  expect_silent(got <- CandleCode(b_reversed, by = "Symbol", check_order = FALSE))
  expect_identical(got, per_symbol(b_reversed))
  expect_identical(got[-b_rows], want[-b_rows])
})

test_that("repeated stamps pass with allow_repeated_times; going back is refused all the same", {
  bars <- bars_frame(120)
  frame <- data.frame(Timestamp = rep(sprintf("2024-03-04T09:%02d:00", 0:59), each = 2),
                      bars[, c("Open", "High", "Low", "Close")])
  message <- refusal(CandleCode(frame))
  expect_match(message, "repeats the time stamp 2024-03-04T09:00:00 at row 2, in 60 row\\(s\\)")
  expect_no_match(message, "by = ")
  expect_identical(CandleCode(frame, allow_repeated_times = TRUE), vectors_code(bars))
  back <- frame[c(1:50, 53, 51:52, 54:120), ]
  expect_error(CandleCode(back, allow_repeated_times = TRUE), "goes back in time at row 52")
  framed <- cbind(frame, Symbol = "X")
  expect_error(CandleCode(framed, by = "Symbol"), "within Symbol 'X'.*allow_repeated_times = TRUE")
  expect_identical(CandleCode(framed, by = "Symbol", allow_repeated_times = TRUE), vectors_code(bars))
  expect_error(CandleCode(frame, allow_repeated_times = NA), "allow_repeated_times must be TRUE or FALSE")
})

test_that("local times repeated when summer time ends: the error says so and what to do", {
  bars <- bars_frame(120)
  clock <- as.POSIXct("2023-10-29 00:00", tz = "UTC") + 300 * c(0:35, 24:107)
  frame <- data.frame(Datetime = format(clock, "%Y-%m-%d %H:%M"), bars[, c("Open", "High", "Low", "Close")])
  message <- refusal(CandleCode(frame))
  expect_match(message, "goes back in time at row 37 \\(2023-10-29 02:00 after 2023-10-29 02:55\\)")
  expect_match(message, "UTC offset")
  expect_match(message, "check_order = FALSE")
  expect_no_match(message, "sort|newest_first|by = ")
  message <- refusal(CandleCode(cbind(frame, Symbol = "X"), by = "Symbol"))
  expect_match(message, "goes back in time at row 37 within Symbol 'X' .*summer time ends.*UTC offset")
  # Following it: the rows as given, or stamps with their offsets.
  want <- vectors_code(bars)
  expect_silent(got <- CandleCode(frame, check_order = FALSE))
  expect_identical(got, want)
  zoned <- transform(frame, Datetime = paste0(Datetime, ifelse(seq_along(Datetime) <= 36, "+02:00", "+01:00")))
  expect_silent(got <- CandleCode(zoned))
  expect_identical(got, want)
  # A stretch of a day reversed is no summer time.
  reversed_day <- transform(frame, Datetime = format(as.POSIXct("2023-10-30 12:00", tz = "UTC") +
                                                       300 * c(0:59, 119:60), "%Y-%m-%d %H:%M"))
  message <- refusal(CandleCode(reversed_day))
  expect_match(message, "goes back in time at row 62")
  expect_no_match(message, "summer|check_order")
})

test_that("a data frame with no time column warns; four vectors, a matrix and check_order = FALSE do not", {
  bars <- bars_frame()
  prices <- bars[, c("Open", "High", "Low", "Close")]
  want <- vectors_code(bars)
  expect_warning(got <- CandleCode(prices),
                 "no time column.*taken in row order.*check_order = FALSE.*time = ", class = "teskorin_order_warning")
  expect_identical(got, want)
  expect_warning(candles(prices), "row order")
  expect_warning(CandleWeight(prices), "row order")
  expect_silent(got <- CandleCode(prices, check_order = FALSE))
  expect_identical(got, want)
  expect_silent(CandleCode(bars$Open, bars$High, bars$Low, bars$Close))
  expect_silent(CandleCode(as.matrix(prices)))
  # check_order = FALSE takes the rows as they stand: a reversed frame as
  # reversed vectors, its time unread.
  reversed <- bars[rev(seq_len(nrow(bars))), ]
  reversed$Date[5] <- "not a date"
  expect_silent(got <- candles(reversed, check_order = FALSE))
  expect_identical(got$CandleCode, vectors_code(reversed))
  expect_identical(got$CandleWeight, vectors_weight(reversed))
  expect_error(CandleCode(bars, check_order = "no"), "check_order must be TRUE or FALSE")
})

test_that("price columns are found by their folded name, as read.csv leaves brackets", {
  bars <- bars_frame()
  lines <- c("<TICKER>,<DATE>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>",
             sprintf("A,%s,%s,%s,%s,%s,%s", gsub("-", "", bars$Date), bars$Open, bars$High, bars$Low,
                     bars$Close, bars$Volume))
  frame <- read.csv(text = lines)
  expect_identical(names(frame)[3], "X.OPEN.")
  expect_no_warning(got <- candles(frame))
  expect_identical(got$CandleCode, vectors_code(bars))
  expect_error(CandleCode(frame[rev(seq_len(nrow(frame))), ]), "column 'X.DATE.' goes back")
  bracketed <- setNames(bars, c("(Date)", "[Open]", "Hi-gh", "low_", "Close.", "Volume"))
  expect_identical(CandleCode(bracketed), vectors_code(bars))
})

test_that("a missing or unreadable stamp is refused, naming its row; waived, the rows are taken as given", {
  bars <- bars_frame()
  prices <- bars[, c("Open", "High", "Low", "Close")]
  want <- vectors_code(bars)
  day <- as.Date(bars$Date)
  gap <- function(values) replace(values, 50, NA)
  cases <- list(
    `NA in text dates` = data.frame(Date = gap(bars$Date), prices),
    `an empty text date` = data.frame(Date = replace(bars$Date, 50, ""), prices),
    `NA in a Date column` = data.frame(When = gap(day), prices),
    `NA in POSIXct` = data.frame(Stamp = gap(as.POSIXct(day)), prices),
    `NaN in a numeric Timestamp` = data.frame(Timestamp = replace(as.numeric(seq_len(200)), 50, NaN), prices),
    `NA in the Date of a Date and Time` = data.frame(Date = gap(bars$Date), Time = "09:30", prices),
    `NA in the Time of a Date and Time` = data.frame(Date = bars$Date, Time = gap(rep("09:30", 200)), prices))
  for (name in names(cases)) {
    frame <- cases[[name]]
    message <- refusal(CandleCode(frame))
    expect_match(message, "missing or unreadable time stamp at row 50, in 1 row\\(s\\).*check_order = FALSE",
                 label = name)
    expect_silent(got <- CandleCode(frame, check_order = FALSE))
    expect_identical(got, want, label = name)
    expect_error(CandleCode(cbind(frame, Symbol = "A"), by = "Symbol"), "at row 50", label = name)
  }
  words <- data.frame(Date = sprintf("bar %d", seq_len(200)), prices)
  expect_error(CandleCode(words), "not a date or time in a format read here.*'bar 1' at row 1")
  expect_identical(CandleCode(words, check_order = FALSE), want)
  # Shared stamps, allowed, pass either way round; a step back does not.
  monthly <- data.frame(Date = format(day, "%Y-%m-01"), prices)
  expect_identical(CandleCode(monthly, allow_repeated_times = TRUE), want)
  newest <- monthly[rev(seq_len(200)), ]
  expect_identical(CandleCode(newest, newest_first = TRUE, allow_repeated_times = TRUE), rev(want))
  expect_error(CandleCode(newest, allow_repeated_times = TRUE), "oldest first")
})

test_that("integer64 stamps compare as the integers they hold, to the nanosecond", {
  skip_if_not_installed("bit64")
  bars <- bars_frame()
  prices <- bars[, c("Open", "High", "Low", "Close")]
  want <- vectors_code(bars)
  # Epoch nanoseconds a nanosecond apart: as doubles, every one would be equal.
  stamps <- bit64::as.integer64("1704067200000000000") + 0:199
  frame <- data.frame(Timestamp = stamps, prices)
  expect_silent(got <- CandleCode(frame))
  expect_identical(got, want)
  reversed <- frame[rev(seq_len(200)), ]
  expect_error(CandleCode(reversed), "goes back in time at row 2 \\(1704067200000000198 after 1704067200000000199\\).*newest_first = TRUE")
  expect_identical(CandleCode(reversed, newest_first = TRUE), rev(want))
  swapped <- frame[c(1:99, 101, 100, 102:200), ]
  expect_error(CandleCode(swapped), "goes back in time at row 101")
  set.seed(3)
  shuffled <- sample(200)
  framed <- cbind(frame, Symbol = "A")[shuffled, ]
  expect_error(CandleCode(framed, by = "Symbol"),
               sprintf("goes back in time at row %d within Symbol 'A' \\(", which(diff(shuffled) < 0)[1L] + 1L))
  expect_identical(CandleCode(framed[order(shuffled), ], by = "Symbol"), want)
  expect_error(CandleCode(cbind(swapped, Symbol = "A"), by = "Symbol"),
               "goes back in time at row 101 within Symbol 'A' \\(1704067200000000099 after 1704067200000000100, row 100\\)")
  # bit64's NA is a missing stamp; negative stamps order below zero.
  missing <- frame
  missing$Timestamp <- int64_of(replace(seq_len(200), 50, NA))
  expect_error(CandleCode(missing), "missing or unreadable time stamp at row 50")
  signed <- data.frame(Timestamp = int64_of(c(-3L, -2L, -1L, 0L, 1L)), prices[1:5, ])
  expect_silent(CandleCode(signed))
  expect_error(CandleCode(signed[c(1, 2, 4, 3, 5), ]), "goes back in time at row 4")
})
