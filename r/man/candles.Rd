\name{candles}
\alias{candles}
\title{Candle codes and weights of a series of bars}
\description{
Both indicators of every bar at once: \code{CandleCode} and \code{CandleWeight}
(see \code{\link{CandleCode}}).
}
\usage{
candles(x = NULL, high = NULL, low = NULL, close = NULL, open = NULL,
        by = NULL, newest_first = FALSE, time = NULL, check_order = TRUE,
        allow_repeated_times = FALSE)
}
\arguments{
  \item{x}{an OHLC \code{xts} series, matrix or data frame, or with the other
    three arguments a numeric vector of opening prices, as for
    \code{\link{CandleCode}}.}
  \item{high, low, close, open}{the names of the columns of \code{x} to use,
    or numeric vectors of prices, as for \code{\link{CandleCode}}.}
  \item{by}{the name of a column of the data frame \code{x} naming the series
    of each row: each series is computed on its own, in the order of its
    rows in \code{x}.}
  \item{newest_first}{\code{TRUE} for bars that run newest first.}
  \item{time, check_order, allow_repeated_times}{what orders the bars, as for
    \code{\link{CandleCode}}.}
}
\value{
An \code{xts} with columns \code{CandleCode} and \code{CandleWeight} on the
index of \code{x} when \code{x} is an \code{xts}; otherwise a data frame with
those columns (on the row names of \code{x} when it is a data frame).
\code{NA} marks a bar without a value.
}
\examples{
library(xts)
bars <- read.csv(system.file("extdata", "daily-bars.csv", package = "teskorin"))
series <- xts(bars[, c("Open", "High", "Low", "Close")], order.by = as.Date(bars$Date))
tail(candles(series))
# Two symbols in one frame, each computed on its own.
panel <- rbind(cbind(bars, Symbol = "A"), cbind(bars[1:100, ], Symbol = "B"))
tail(candles(panel, by = "Symbol"))
}
