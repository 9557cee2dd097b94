sample_bars <- function() {
  read.csv(system.file("extdata", "daily-bars.csv", package = "teskorin"))
}

# The C library's expected outputs, written by its reference implementation.
golden <- function(name) {
  read.csv(system.file("extdata", "golden", name, package = "teskorin"))
}

example_series <- function(n = 60) {
  k <- 0:(n - 1)
  open <- 100 + 0.5 * (k %% 7)
  close <- open + 0.25 * ((k %% 5) - 2)
  list(open = open, high = pmax(open, close) + 0.25 * (k %% 3),
       low = pmin(open, close) - 0.25 * (k %% 4), close = close)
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
  expect_error(CandleCode(cbind(bars, close2 = bars$Close)), "more than one close column")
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
