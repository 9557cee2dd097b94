\name{candles}
\alias{candles}
\title{Candle codes and weights of a series of bars}
\description{
Both indicators of every bar at once: \code{CandleCode} and \code{CandleWeight}
(see \code{\link{CandleCode}}).
}
\usage{
candles(x, high = NULL, low = NULL, close = NULL)
}
\arguments{
  \item{x}{an OHLC \code{xts} series, matrix or data frame, or with the other
    three arguments a numeric vector of opening prices, as for
    \code{\link{CandleCode}}.}
  \item{high, low, close}{numeric vectors of high, low and closing prices.}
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
}
