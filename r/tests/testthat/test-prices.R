# What prices are taken, and what is refused rather than answered wrongly.

sample_frame <- function() {
  read.csv(system.file("extdata", "daily-bars.csv", package = "teskorin"))
}

sample_golden <- function() {
  read.csv(system.file("extdata", "golden", "daily-bars.csv", package = "teskorin"))
}

test_that("prices that are no numbers are refused, as text is", {
  n <- 60
  p <- as.double(seq_len(n))
  cases <- list(
    list(open = rep(c(TRUE, FALSE), n / 2), error = "open must be numeric, not logical"),
    list(open = as.character(p), error = "open must be numeric, not character"),
    list(open = complex(real = p), error = "open must be numeric, not complex"),
    list(open = factor(p), error = "open must be numeric, not factor"),
    list(open = as.list(p), error = "open must be numeric, not list"))
  for (case in cases)
    expect_error(CandleCode(case$open, p + 1, p - 1, p), case$error, label = case$error)
  frame <- data.frame(Date = as.Date("2024-01-01") + seq_len(n), Open = p, High = p + 1,
                      Low = p - 1, Close = rep(TRUE, n))
  expect_error(CandleCode(frame), "Close must be numeric, not logical")
  # A column with nothing in it reads as logical NA: missing prices, no values.
  frame$Close <- NA
  expect_identical(CandleCode(frame), rep(NA_real_, n))
})

test_that("zero bars, missing prices and lengths that differ", {
  bars <- sample_frame()
  empty <- bars[0, ]
  expect_identical(CandleCode(empty), numeric(0))
  expect_identical(dim(candles(empty)), c(0L, 2L))
  expect_identical(CandleWeight(numeric(0), numeric(0), numeric(0), numeric(0)), numeric(0))
  clean <- CandleCode(bars)
  for (price in c("Open", "High", "Low", "Close")) {
    gapped <- bars
    gapped[[price]][300] <- NA
    got <- CandleCode(gapped)
    expect_true(all(is.na(got[300:354])), label = price)
    expect_identical(got[-(300:354)], clean[-(300:354)], label = price)
  }
  expect_error(CandleCode(1:4, 1:4, 1:3, 1:4), "equal lengths: open has 4, high has 4, low has 3, close has 4")
  expect_error(CandleCode(1:4, 1:5, 1:4, 1:4), "high has 5")
})

test_that("more bars than a 32-bit count are refused before anything is copied", {
  # A compact sequence: 2^31 doubles that take no memory until copied.
  long <- seq_len(2^31)
  expect_identical(length(long), 2^31)
  expect_error(CandleCode(long, long, long, long),
               "open has 2147483648 bars, more than a 32-bit count holds")
  expect_error(CandleWeight(1, long, 1, 1), "high has 2147483648 bars")
})

test_that("integer64 prices are read as the integers they hold, rounded once", {
  bars <- sample_frame()
  cents <- round(bars[, c("Open", "High", "Low", "Close")] * 100)
  want <- CandleCode(cents$Open, cents$High, cents$Low, cents$Close)
  got <- CandleCode(int64_of(cents$Open), int64_of(cents$High), int64_of(cents$Low),
                    int64_of(cents$Close))
  expect_identical(got, want)
  framed <- data.frame(Date = bars$Date, Open = 0, High = 0, Low = 0, Close = 0)
  for (price in c("Open", "High", "Low", "Close")) framed[[price]] <- int64_of(cents[[price]])
  expect_identical(CandleCode(framed), want)
  # bit64's NA (the smallest 64-bit integer) is a missing price.
  gapped <- cents$High
  gapped[200] <- NA
  got <- CandleCode(int64_of(cents$Open), int64_of(gapped), int64_of(cents$Low), int64_of(cents$Close))
  expect_true(all(is.na(got[200:254])))
  expect_identical(got[-(200:254)], want[-(200:254)])
  # 2^60 + 2^36 + 1 lies above the midpoint of two floats: 2^60 + 2^37. Through
  # a double it would be the midpoint, a tie, and round to 2^60.
  big <- int64_from_words(1L, 268435472L)
  expect_identical(teskorin:::as_prices(big, "open"), 2^60 + 2^37)
})

test_that("integer64 from bit64 gives what the same doubles give", {
  skip_if_not_installed("bit64")
  bars <- sample_frame()
  cents <- round(bars[, c("Open", "High", "Low", "Close")] * 100)
  want <- candles(cents$Open, cents$High, cents$Low, cents$Close)
  as64 <- lapply(cents, bit64::as.integer64)
  expect_identical(candles(as64$Open, as64$High, as64$Low, as64$Close), want)
  expect_identical(teskorin:::as_prices(bit64::as.integer64("1152921573328437249"), "close"),
                   2^60 + 2^37)
})

test_that("a finite price beyond single precision is refused, naming its row; Inf and NaN blank", {
  bars <- sample_frame()
  clean <- CandleWeight(bars)
  cases <- list(list(value = 3.4028235e38, refused = FALSE),
                list(value = 3.40282356e38, refused = FALSE), # rounds to the largest float
                list(value = -3.4028235e38, refused = FALSE),
                list(value = 3.4028236e38, refused = TRUE),
                list(value = 1e39, refused = TRUE),
                list(value = -1e39, refused = TRUE),
                list(value = .Machine$double.xmax, refused = TRUE),
                list(value = Inf, refused = FALSE),
                list(value = -Inf, refused = FALSE),
                list(value = NaN, refused = FALSE))
  for (case in cases) {
    big <- bars
    big$High[400] <- case$value
    label <- format(case$value)
    if (case$refused) {
      expect_error(CandleWeight(big), "High holds .* at row 400, beyond single precision",
                   label = label)
      expect_error(CandleWeight(big$Open, big$High, big$Low, big$Close), "high holds .* at row 400",
                   label = label)
      next
    }
    got <- suppressWarnings(CandleWeight(big)) # -3.4e38 as a high contradicts the bar
    expect_identical(got[-(400:454)], clean[-(400:454)], label = label)
    if (!is.finite(case$value)) expect_true(all(is.na(got[400:454])), label = label)
  }
  expect_error(CandleCode(transform(bars, Open = ifelse(seq_along(Open) == 7, -1e39, Open))),
               "Open holds -1e\\+39 at row 7")
})

test_that("bars with a high below the body or a low above it warn as the tool does, and are computed", {
  bars <- sample_frame()
  golden <- sample_golden()
  swapped <- bars
  swapped[c(10, 20, 30), c("High", "Low")] <- swapped[c(10, 20, 30), c("Low", "High")]
  want <- suppressWarnings(CandleCode(swapped, check_order = FALSE))
  expect_warning(got <- CandleCode(swapped),
                 "^3 bar\\(s\\) with a high below the body or a low above it, the first at row 10; computed as they stand$")
  expect_identical(got, want)
  expect_warning(CandleCode(swapped$Open, swapped$High, swapped$Low, swapped$Close), "first at row 10")
  expect_warning(CandleCode(swapped[nrow(swapped):1, ], newest_first = TRUE),
                 "3 bar\\(s\\) .* the first at row 5521;")
  # Sound bars, and bars with a missing price, say nothing.
  gapped <- bars
  gapped$High[50] <- NA
  expect_no_warning(CandleCode(bars))
  expect_no_warning(CandleCode(gapped))
  expect_identical(CandleCode(bars), as.double(golden$CandleCode))
})
